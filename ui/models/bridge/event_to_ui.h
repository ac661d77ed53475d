#pragma once

#include <QString>

#include <variant>

namespace bridge {

struct WireValue;

// Items of a session stream.
struct EventToUI_Event {
    QString field0; // one session event as a JSON text
    bool operator==(const EventToUI_Event&) const = default;
};

struct EventToUI_Rgba {
    qint64 field0 = 0; // display index with a new frame
    bool operator==(const EventToUI_Rgba&) const = default;
};

struct EventToUI_Texture {
    qint64 field0 = 0; // display index
    bool field1 = false; // true for a GPU texture
    bool operator==(const EventToUI_Texture&) const = default;
};

using EventToUI = std::variant<EventToUI_Event, EventToUI_Rgba, EventToUI_Texture>;

QString toString(const EventToUI& event);
size_t qHash(const EventToUI& event, size_t seed = 0);

} // namespace bridge
