#pragma once

#include <nlohmann/json.hpp>

#include <QList>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <map>
#include <optional>
#include <ostream>
#include <vector>

namespace app {

inline constexpr int kAllDisplayValue = -1;

// One display of the peer, in the peer's desktop coordinates.
struct Display {
    double x = 0;
    double y = 0;
    int width = 1080;
    int height = 720;
    bool cursorEmbedded = false;
    int originalWidth = -1;
    int originalHeight = -1;
    // The peer's scale factor; never below 1.
    double scale = 1;

    // The original size and the scale are not compared.
    bool operator==(const Display& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height && cursorEmbedded == o.cursorEmbedded;
    }
    bool isOriginalResolution() const;
};
void PrintTo(const Display& d, std::ostream* os);

struct Resolution {
    int width = 0;
    int height = 0;
    bool operator==(const Resolution&) const = default;
    QString toString() const;
};

struct Features {
    bool privacyMode = false;
};

// What a session knows of its peer and its displays.
struct PeerInfo {
    QString version;
    QString username;
    QString hostname;
    QString platform;
    bool sasEnabled = false;
    bool isSupportMultiUiSession = false;
    // kAllDisplayValue when every display is shown at once.
    int currentDisplay = 0;
    // The peer's current display as the first "peer_info" reported it.
    int initialDisplay = -1;
    QList<Display> displays;
    Features features;
    // Largest first.
    QList<Resolution> resolutions;
    QVariantMap platformAdditions;
    bool isSet = false;

    // Every display when all are shown, the current one when it is a valid
    // index, else none.
    QList<Display> getCurDisplays() const;
    // None without displays; the current display when it is a valid single
    // index, else the first.
    std::optional<Display> tryGetDisplay() const;
    // The display of that index unless it names all displays or none.
    std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
    std::optional<QRect> getDisplayRect(int display) const;
    double scaleOfDisplay(int display) const;

    bool isAmyuniIdd() const;
    bool isPelloraIdd() const;
    int amyuniVirtualDisplayCount() const;
    QList<int> pelloraVirtualDisplays() const;
    bool isInstalled() const;
    bool isHeadless() const;
    bool cursorEmbedded() const;
};

// A display object of "peer_info" or "sync_peer_info" (numbers as the
// peer sends them; "scale" in percent).
Display evtToDisplay(const QVariantMap& map);
// The "displays" text of a peer event; throws std::runtime_error when it is
// no JSON array of objects.
QList<Display> parseDisplays(const QString& json);
// Resolutions of a JSON text (an array, or an object holding one under
// "resolutions"): entries of positive width and height, largest first.
// Throws std::runtime_error naming what is wrong.
QList<Resolution> parseResolutions(const QString& json);
// Edges of a rectangle in the peer's desktop coordinates.
struct DisplayRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
    bool operator==(const DisplayRect&) const = default;
};
void PrintTo(const DisplayRect& r, std::ostream* os);

// The bounding rectangle of the displays; with `useScale` each side is
// divided (whole pixels) by the display's scale. None for no display.
std::optional<DisplayRect> displaysRect(const QList<Display>& displays, bool useScale);

// What a session hands to the window that takes it over. Kept as ordered
// JSON: the hand-over text keeps its keys in the order they were received.
struct CachedPeerData {
    using Json = nlohmann::ordered_json;
    Json updatePrivacyMode = Json::object();
    Json peerInfo = Json::object();
    // One entry per cursor id, the latest received, in the order the ids
    // first came: a session only ever needs the newest picture of a cursor.
    std::vector<Json> cursorDataList;
    Json lastCursorId = Json::object();
    std::map<QString, bool> permissions;
    bool secure = false;
    bool direct = false;
    QString streamType;

    void addCursorData(const Json& data);
    QString toString() const;
    // None when any key is missing or of the wrong type; the reason is logged.
    static std::optional<CachedPeerData> fromString(const QString& text);
};

// Conversions between the switch's event maps and ordered JSON.
CachedPeerData::Json toJson(const QVariantMap& map);
QVariantMap toVariantMap(const CachedPeerData::Json& object);

} // namespace app
