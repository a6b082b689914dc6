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

// On transparency at the sizes of the normal icon, so that the frames show on
// a dark panel and follow the scale.
std::vector<QIcon> AnimationFrames()
{
    return {ApplicationIcon(), IconFromSvg(QStringLiteral(":/icons/sentinax-alert.svg"))};
}
