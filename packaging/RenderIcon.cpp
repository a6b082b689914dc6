// sentinax-render-icon SVG SIZE PNG: draws the application icon's SVG into a
// square PNG of SIZE pixels on a transparent background, with the same renderer
// the window uses for its tray icon, so that every installed size comes from the
// one source and looks like the icon in the tray. Exit status 0, or 1 with a
// message when the SVG cannot be read or the PNG cannot be written.
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: sentinax-render-icon SVG SIZE PNG\n", stderr);
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size <= 0 || size > 4096) {
        std::fprintf(stderr, "sentinax-render-icon: bad size '%s'\n", argv[2]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "sentinax-render-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "sentinax-render-icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
