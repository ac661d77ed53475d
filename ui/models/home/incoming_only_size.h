#pragma once

#include <QSize>
#include <QString>

namespace app {

// What the size policy does to the main window (the window-manager plugin
// in the application, a recording fake in tests).
class MainWindowSizer {
public:
    virtual ~MainWindowSizer() = default;
    virtual void setSize(QSize size) = 0;
    virtual void setResizable(bool resizable) = 0;
};

// The main window of an incoming-only build: as small as the home tab's
// content while Home is selected and fixed, 768 x 600 and resizable for
// the settings page.
class IncomingOnlySizePolicy {
public:
    explicit IncomingOnlySizePolicy(MainWindowSizer& sizer) : sizer_(sizer) {}

    static constexpr QSize kInitialContent{280, 300};
    static constexpr QSize kSettingsSize{768, 600};
    // The content plus the window's border and title row.
    static QSize homeSize(QSize content) { return content + QSize(2, 38); }
    QSize homeSize() const { return homeSize(content_); }
    QSize content() const { return content_; }

    // The tab controller selected `key`.
    void onSelected(const QString& key);
    // The home tab measured its content; a size equal to the last one
    // changes nothing. Answers whether the window was resized.
    bool contentMeasured(QSize content);

private:
    MainWindowSizer& sizer_;
    QSize content_ = kInitialContent;
};

} // namespace app
