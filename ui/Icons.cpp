#include "Icons.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

void InitIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace {

QImage RenderSvg(const QString& Resource, int Size)
{
    QImage image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(Resource);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, Size, Size));
    return image;
}

// An icon drawn from one of our pictures at every size a desktop asks for;
// at a scale factor of 2 the tray takes the one of twice its size.
QIcon IconFromSvg(const QString& Resource)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) icon.addPixmap(QPixmap::fromImage(RenderSvg(Resource, size)));
    return icon;
}

} // namespace

QIcon ApplicationIcon()
{
    return IconFromSvg(QStringLiteral(":/icons/sentinax.svg"));
}

QIcon GreyedIcon(const QIcon& Icon)
{
    QIcon grey;
    for (const QSize& size : Icon.availableSizes()) {
        QImage image = Icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Lighter than the plain grey of the colours, as a disabled
            // control's picture is, so that it reads as "off" on a dark panel
            // and a light one.
            for (int x = 0; x < image.width(); ++x) {
                const int g = 96 + qGray(line[x]) * 5 / 8;
                line[x] = qRgba(g, g, g, qAlpha(line[x]));
            }
        }
        grey.addPixmap(QPixmap::fromImage(image));
    }
    return grey;
}

// On transparency at the sizes of the normal icon, so that the frames show on
// a dark panel and follow the scale.
std::vector<QIcon> AnimationFrames()
{
    return {ApplicationIcon(), IconFromSvg(QStringLiteral(":/icons/sentinax-alert.svg"))};
}
