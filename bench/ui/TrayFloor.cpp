// The floor of the window's resident memory: a bare Qt Widgets program that
// shows one tray icon and nothing else, run on the same desktop as the
// window (window-bench.sh).
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("floor"));
    icon.show();
    return QApplication::exec();
}
