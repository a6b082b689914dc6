#include "SentinaxMain.h"

#include "Unit1.h"

#include <QApplication>

int SentinaxMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sentinax"));
    // The window decides when the program ends (FormClose); hiding it to the
    // tray must not end the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    TfrmSentinax form;
    app.exec();
    return 0;
}
