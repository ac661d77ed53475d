#include "widgets/base/branding.h"

#include <QByteArray>

namespace app {

namespace {

// A 200 x 200 PNG with an 8-bit palette: a drive seen from the front, with a
// seam, a slot and an activity light. The file manager tints it.
constexpr const char* kHardDrivePng =
        "iVBORw0KGgoAAAANSUhEUgAAAMgAAADICAMAAACahl6sAAAAD1BMVEUAAABgZG6Mkp48PkZQyHj421tiAAAABXRSTlMA/////xzQ"
        "JlIAAAEmSURBVHja7dzBasJQEIbRTOr7P7PQhUip0tFY5v45Z+/i44IO3mS2DQAAAAAAAAAAAGC8GiSj4o2WGikko59SlVFSlVFS"
        "lVFSFVJy/5F9jH7IyIwfKb2QfZxWyOCOXklcyL5PLln8QDpHMrujcSRChAgRIkSIECFChAgRIkSIECFChAgRIiT3T+yckNkXPacM"
        "mXwZ2gsZfD3dDZn6wMALIes+xSFEiJCThXwNJUTIlBDfWkKECBEiZOmQy7flQy43h4YcO120Oh6VvBJy/KDU6XhQcuaQT8yunY7f"
        "S4QIESLE78gyIWuOKEOmxvc7xszxz8f4iFeO/xiypXTkhGS+z750SMyqhJzlFTnrRHIWvOSs3AlaghS0lgoAAAAAAAAAAADgv1wB"
        "Qk1ksd9kGX0AAAAASUVORK5CYII=";

} // namespace

const QImage& iconHardDrive()
{
    // Immutable once decoded, so one copy serves every window.
    static const QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray(kHardDrivePng)), "PNG");
    return image;
}

} // namespace app
