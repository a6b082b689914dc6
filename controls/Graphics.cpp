#include "Graphics.h"

#include <QGuiApplication>
#include <QPalette>

#include <iterator>

namespace {

struct TSysColorRole {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};

// The system colour indexes in their order (0 scroll bar ... 30 menu bar),
// each given the palette entry that plays the same part on a Qt desktop.
// Index 25 is unused by the system; it falls back to the window colour.
constexpr TSysColorRole SysColorRoles[] = {
    {QPalette::Active, QPalette::Button},          // scroll bar
    {QPalette::Active, QPalette::Window},          // desktop background
    {QPalette::Active, QPalette::Highlight},       // active caption
    {QPalette::Inactive, QPalette::Window},        // inactive caption
    {QPalette::Active, QPalette::Window},          // menu
    {QPalette::Active, QPalette::Base},            // window
    {QPalette::Active, QPalette::Shadow},          // window frame
    {QPalette::Active, QPalette::WindowText},      // menu text
    {QPalette::Active, QPalette::Text},            // window text
    {QPalette::Active, QPalette::HighlightedText}, // caption text
    {QPalette::Active, QPalette::Window},          // active border
    {QPalette::Active, QPalette::Window},          // inactive border
    {QPalette::Active, QPalette::Dark},            // application workspace
    {QPalette::Active, QPalette::Highlight},       // highlight
    {QPalette::Active, QPalette::HighlightedText}, // highlight text
    {QPalette::Active, QPalette::Button},          // button face
    {QPalette::Active, QPalette::Dark},            // button shadow
    {QPalette::Disabled, QPalette::Text},          // grey text
    {QPalette::Active, QPalette::ButtonText},      // button text
    {QPalette::Disabled, QPalette::WindowText},    // inactive caption text
    {QPalette::Active, QPalette::Light},           // button highlight
    {QPalette::Active, QPalette::Shadow},          // 3-D dark shadow
    {QPalette::Active, QPalette::Midlight},        // 3-D light
    {QPalette::Active, QPalette::ToolTipText},     // info text
    {QPalette::Active, QPalette::ToolTipBase},     // info background
    {QPalette::Active, QPalette::Window},          // (unused)
    {QPalette::Active, QPalette::Link},            // hot-tracked item
    {QPalette::Active, QPalette::Highlight},       // gradient of active caption
    {QPalette::Inactive, QPalette::Window},        // gradient of inactive caption
    {QPalette::Active, QPalette::Highlight},       // menu highlight
    {QPalette::Active, QPalette::Window},          // menu bar
};

} // namespace

QColor ColorToQColor(TColor Color)
{
    if (Color & clSystemColor) {
        const unsigned index = Color & 0xFF;
        const TSysColorRole entry = index < std::size(SysColorRoles)
                                        ? SysColorRoles[index]
                                        : TSysColorRole{QPalette::Active, QPalette::Window};
        const QColor c = QGuiApplication::palette().color(entry.Group, entry.Role);
        return QColor(c.red(), c.green(), c.blue());
    }
    return QColor(int(GetRValue(Color)), int(GetGValue(Color)), int(GetBValue(Color)));
}

TColor ColorToRGB(TColor Color)
{
    const QColor c = ColorToQColor(Color);
    return RGB(unsigned(c.red()), unsigned(c.green()), unsigned(c.blue()));
}
