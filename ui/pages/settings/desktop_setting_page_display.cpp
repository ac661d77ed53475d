/*
 * Shows the defaults for new sessions as a column of cards and writes changes back through the
 * core. A pass starts in rebuild(): readRows() collects what shapes the cards, and then either the
 * refreshers set new values on the existing widgets or build() makes new ones. The radio, privacy
 * and on/off cards each leave refreshers behind while they are built. Their changes are handed to
 * rebuildAfter(), while the sliders store through the engine and start no pass. The order of the
 * `fixed` list is shared by readRows(), build() and otherCard() and must stay the same in all
 * three.
 */
#include "pages/settings/desktop_setting_page_display.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/builders.h"
#include "widgets/settings/image_quality_widgets.h"
#include "models/base/log_categories.h"
#include "models/settings/display_rules.h"
#include "models/shell/app_options.h"
#include "models/shell/debouncer.h"
#include "models/shell/translation.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <memory>

namespace app {
namespace {

// Stores a user default without anyone waiting; a failure is logged, and the
// next build shows what the core kept.
void storeQuietly(engine::Engine& engine, const QString& key, const QString& value)
{
    logStoreFailure(&engine, key, coreOf(engine).mainSetUserDefaultOption(key, value));
}

// The radio cards' keys, in the page's order.
const QString kRadioKeys[] = {QStringLiteral("view_style"), QStringLiteral("scroll_style"),
                              QStringLiteral("image_quality"), QStringLiteral("codec-preference")};

} // namespace

DisplayPage::DisplayPage(engine::Engine& engine, Scheduler& scheduler, QWidget* parent)
    : CardsPage(parent), engine_(engine), scheduler_(scheduler)
{
    setObjectName(QStringLiteral("Display"));
    // Inside a constructor the virtual call binds to this class's own rebuild(). No rows are kept
    // yet, so this first pass builds the cards.
    rebuild();
}

// Used by the radio cards and the on/off rows. The pending store goes to rebuildAfter() along with
// its key, so what is shown next comes from a fresh read and not from the value asked for.
void DisplayPage::store(const QString& key, const QString& value)
{
    rebuildAfter(key, coreOf(engine_).mainSetUserDefaultOption(key, value));
}

// Tells whether the existing widgets still fit. `imageQuality` is left out on purpose of the
// comparison: going from "best" to "low" changes which radio is marked, not the rows. Going from
// "best" to "custom" still counts as a change, because `customFpsAndQuality` turns from empty to
// filled.
bool DisplayPage::Rows::same(const Rows& other) const
{
    const auto sameImpls = [](const QList<PrivacyModeImpl>& a, const QList<PrivacyModeImpl>& b) {
        // The form with both end iterators also compares the lengths, so a list that grew or
        // shrank is different. The order counts too.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PrivacyModeImpl& x, const PrivacyModeImpl& y) {
            return x.key == y.key && x.label == y.label;
        });
    };
    return customFpsAndQuality == other.customFpsAndQuality && hw.h264 == other.hw.h264 && hw.h265 == other.hw.h265
           && sameImpls(privacy, other.privacy) && fixed == other.fixed && trackpad == other.trackpad
           && customClient == other.customClient;
}

// Reads everything that shapes the cards in one go, so that the comparison in rebuild() and the
// building work from the same values.
DisplayPage::Rows DisplayPage::readRows()
{
    auto& core = coreOf(engine_);
    Rows rows;
    rows.imageQuality = core.mainGetUserDefaultOption(QStringLiteral("image_quality"));
    // The two slider values are read for "custom" alone; for any other quality the optional stays
    // empty and build() adds no sliders.
    if (rows.imageQuality == QLatin1String("custom")) {
        bool ok = false;
        double quality = core.mainGetUserDefaultOption(QStringLiteral("custom_image_quality")).toDouble(&ok);
        // Text that is not a number, the empty string included, clears `ok`, and the slider starts
        // from the fallback.
        if (!ok) {
            quality = 50;
        }
        double fps = core.mainGetUserDefaultOption(QStringLiteral("custom-fps")).toDouble(&ok);
        if (!ok) {
            fps = 30;
        }
        // Frame rate first, quality second, the reverse of the reading order above; build() passes
        // them on as first and second.
        rows.customFpsAndQuality = std::make_pair(fps, quality);
    }
    rows.hw = parseHwDecodings(core.mainSupportedHwdecodings());
    rows.privacy = parsePrivacyModeImpls(core.mainSupportedPrivacyModeImpls());
    // The order makes the index: the four radio keys take 0 to 3, and the on/off default number i
    // lands at 4 + i, where otherCard() looks for it.
    for (const QString& key : kRadioKeys) {
        rows.fixed << engine_.registry().get<AppOptions>().isOptionFixed(key);
    }
    for (const DefaultSetting& setting : otherDefaultSettings()) {
        rows.fixed << engine_.registry().get<AppOptions>().isOptionFixed(setting.key);
    }
    rows.trackpad = trackpadSpeedStart(core.mainGetUserDefaultOption(QStringLiteral("trackpad-speed")));
    rows.customClient = engine_.registry().get<AppOptions>().isCustomClient();
    return rows;
}

void DisplayPage::rebuild()
{
    const Rows rows = readRows();
    // Widgets are kept when there are cards, a former pass left its rows and those match.
    // Otherwise the refreshers would have nothing fitting to set.
    if (cards() && rows_ && rows_->same(rows)) {
        for (const auto& refresh : refreshers_) {
            refresh(rows);
        }
        // Stored even though the rows match, because `imageQuality` may differ without counting as
        // a change.
        rows_ = rows;
        keptCards();
        return;
    }
    build(rows);
    rows_ = rows;
}

// Makes all cards anew and registers their refreshers along the way. rebuild() records the rows
// afterwards, so the next pass compares against what was really built.
void DisplayPage::build(const Rows& rows)
{
    // The old refreshers point at the widgets about to be replaced, and without this each build
    // would add another set to the list.
    refreshers_.clear();
    auto* cards = new QWidget;
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const auto row = [](const char* label, const char* value) {
        return std::make_pair(QString::fromLatin1(label), QString::fromLatin1(value));
    };
    const auto current = [this](const QString& key) { return coreOf(engine_).mainGetUserDefaultOption(key); };
    column->addWidget(radioCard(QStringLiteral("Default View Style"), kRadioKeys[0], current(kRadioKeys[0]),
                                rows.fixed[0], {row("Scale original", "original"), row("Scale adaptive", "adaptive")}));
    column->addWidget(radioCard(QStringLiteral("Default Scroll Style"), kRadioKeys[1], current(kRadioKeys[1]),
                                rows.fixed[1], {row("ScrollAuto", "scrollauto"), row("Scrollbar", "scrollbar")}));
    // The sliders go into this card as an extra child below the radios, and a null is passed when
    // the quality is not "custom".
    column->addWidget(radioCard(QStringLiteral("Default Image Quality"), kRadioKeys[2], rows.imageQuality,
                                rows.fixed[2],
                                {row("Good image quality", "best"), row("Balanced", "balanced"),
                                 row("Optimize reaction time", "low"), row("Custom", "custom")},
                                rows.customFpsAndQuality
                                    ? customQuality(rows.customFpsAndQuality->first, rows.customFpsAndQuality->second)
                                    : nullptr));
    QList<std::pair<QString, QString>> codecs{row("Auto", "auto"), row("VP8", "vp8"), row("VP9", "vp9"),
                                              row("AV1", "av1")};
    // H264 and H265 are offered when the core reports hardware decoding for them; the four entries
    // above are offered in every case.
    if (rows.hw.h264) {
        codecs << row("H264", "h264");
    }
    if (rows.hw.h265) {
        codecs << row("H265", "h265");
    }
    column->addWidget(radioCard(QStringLiteral("Default Codec"), kRadioKeys[3], current(kRadioKeys[3]), rows.fixed[3],
                                codecs));
    column->addWidget(trackpadCard(rows.trackpad));
    // Null means there is nothing to choose between, and the column goes without the card.
    if (QWidget* privacy = privacyCard(rows.privacy)) {
        column->addWidget(privacy);
    }
    column->addWidget(otherCard(rows));
    setCards(cards);
}

// Makes one radio per row, `extra` after them, and a refresher that marks the current value again.
// A fixed option gets no callback, so a click has nothing to store.
QWidget* DisplayPage::radioCard(const QString& title, const QString& key, const QString& current, bool fixed,
                                const QList<std::pair<QString, QString>>& rows, QWidget* extra)
{
    QPointer<DisplayPage> self(this);
    QList<QWidget*> children;
    QList<QPointer<RadioEntry>> radios;
    for (const auto& [label, value] : rows) {
        auto* radio = settingRadio(engine_, value, current, label,
                                   fixed ? nullptr : std::function<void(const QVariant&)>([self, key](const QVariant& v) {
                                       if (self) {
                                           self->store(key, v.toString());
                                       }
                                   }));
        // Key and value together make the name unique on the page, such as "view_style=adaptive".
        radio->setObjectName(key + QStringLiteral("=") + value);
        children << radio;
        radios << radio;
    }
    // `extra` is null for every card but a custom image quality.
    children << extra;
    // The image quality is read with the rows; the others again here.
    const bool imageQuality = key == QLatin1String("image_quality");
    // The refresher lives in the page's own list, so `this` is valid whenever it runs; the radios
    // are watched by QPointer because they belong to the card.
    refreshers_.push_back([this, key, radios, imageQuality](const Rows& now) {
        const QString value = imageQuality ? now.imageQuality : coreOf(engine_).mainGetUserDefaultOption(key);
        for (const auto& radio : radios) {
            if (radio) {
                radio->setGroupValue(value);
            }
        }
    });
    return new SettingCard(engine_, title, children);
}

QWidget* DisplayPage::customQuality(double fps, double quality)
{
    // The values arrive a second after the last move, also when the page has
    // gone by then: they are stored through the window, not the page.
    QPointer<engine::Engine> engine(&engine_);
    const auto storeAs = [engine](const QString& key) {
        return [engine, key](double value) {
            if (engine) {
                // One decimal is written, so 30 is stored as "30.0".
                storeQuietly(*engine, key, QString::number(value, 'f', 1));
            }
        };
    };
    // A value the build fixes has no callback: its slider is disabled and
    // nothing is stored for it.
    const auto unlessFixed = [this, &storeAs](const QString& key) {
        using Callback = CustomImageQualityWidget::Callback;
        // Both helper lambdas are used before the function returns, which is why `storeAs` may be
        // captured by reference. The callbacks it returns hold their own copies of the engine
        // pointer and the key.
        return engine_.registry().get<AppOptions>().isOptionFixed(key) ? Callback() : Callback(storeAs(key));
    };
    auto* panel = new CustomImageQualityWidget(&engine_,
                                               unlessFixed(QStringLiteral("custom-fps")),
                                               unlessFixed(QStringLiteral("custom_image_quality")), true, true, fps,
                                               quality, scheduler_);
    panel->setObjectName(QStringLiteral("customImageQuality"));
    return panel;
}

// Registers no refresher: the speed is part of Rows::same(), so a pass that reads another speed
// makes new cards. The custom sliders work the same way.
QWidget* DisplayPage::trackpadCard(int speed)
{
    auto value = std::make_shared<int>(speed);
    QPointer<engine::Engine> engine(&engine_);
    auto* widget = new TrackpadSpeedWidget(
        value,
        [engine](int stored) {
            if (engine) {
                storeQuietly(*engine, QStringLiteral("trackpad-speed"), QString::number(stored));
            }
        },
        scheduler_);
    widget->setObjectName(QStringLiteral("trackpadSpeed"));
    return new SettingCard(engine_, QStringLiteral("Default trackpad speed"), {widget});
}

// Offers the choice of implementation when there are at least two; with one or none it returns
// null.
QWidget* DisplayPage::privacyCard(const QList<PrivacyModeImpl>& impls)
{
    if (impls.size() < 2) {
        return nullptr;
    }
    // An empty option means no choice was stored, and the core's default is marked instead. The
    // building and the refresher share this rule, so they cannot come to mark different radios.
    const auto chosen = [this] {
        QString current = engine_.registry().get<AppOptions>().get(kPrivacyModeImplKey);
        return current.isEmpty() ? coreOf(engine_).mainDefaultPrivacyModeImpl() : current;
    };
    const QString current = chosen();
    QPointer<DisplayPage> self(this);
    QList<QWidget*> rows;
    QList<QPointer<RadioEntry>> radios;
    for (const PrivacyModeImpl& impl : impls) {
        auto* radio = settingRadio(engine_, impl.key, current, impl.label, [self](const QVariant& v) {
            if (!self) {
                return;
            }
            // This choice is an option kept through AppOptions, not a user default, so it does not
            // go through store().
            AppOptions& options = self->engine_.registry().get<AppOptions>();
            self->rebuildAfter(QString::fromLatin1(kPrivacyModeImplKey.name),
                               options.store(kPrivacyModeImplKey, v.toString()));
        });
        radio->setObjectName(QStringLiteral("privacy=") + impl.key);
        rows << radio;
        radios << radio;
    }
    refreshers_.push_back([radios, chosen](const Rows&) {
        const QString now = chosen();
        for (const auto& radio : radios) {
            if (radio) {
                radio->setGroupValue(now);
            }
        }
    });
    return new SettingCard(engine_, QStringLiteral("Privacy mode"), rows);
}

// Makes one row per on/off default. The row and its checkbox share one toggle, and a shared flag
// holds the state the core last reported.
QWidget* DisplayPage::otherCard(const Rows& built)
{
    const bool customClient = built.customClient;
    QPointer<DisplayPage> self(this);
    QList<QWidget*> rows;
    const QList<DefaultSetting> settings = otherDefaultSettings();
    for (qsizetype i = 0; i < settings.size(); ++i) {
        const QString key = settings[i].key;
        // Skips the four radio entries: the third setting, i = 2, is at index 6.
        // otherDefaultSettings() has to give the same order here as in readRows().
        const bool works = !built.fixed[std::size(kRadioKeys) + i];
        // What the row shows, set again by each build that keeps the row.
        auto on = std::make_shared<bool>(coreOf(engine_).mainGetUserDefaultOption(key) == QLatin1String("Y"));
        // Stores the opposite of the reported state and leaves `on` alone; the refresher or a new
        // build sets it from the core.
        const auto toggle = [self, key, on, customClient] {
            if (self) {
                self->store(key, userDefaultToStore(key, !*on, customClient));
            }
        };
        auto* row = new TapRow(toggle, works);
        row->setObjectName(key);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* box = new QCheckBox(row);
        box->setChecked(*on);
        box->setEnabled(works);
        // Qt has already flipped the box when the click arrives. It is set back first, so the box
        // goes on showing the core's value until a later pass reads the new one. With `on` false,
        // a click ticks the box, this unticks it, and toggle() asks to store true. setChecked()
        // does not emit clicked, so the handler does not call itself.
        connect(box, &QCheckBox::clicked, row, [box, on, toggle] {
            box->setChecked(*on);
            toggle();
        });
        layout->addWidget(box);
        layout->addWidget(new QLabel(translate(engine_, settings[i].label), row), 1);
        rows << row;
        // Updates the flag before the box, and even when the box is gone, since the next toggle is
        // worked out from the flag.
        refreshers_.push_back([this, key, on, box = QPointer<QCheckBox>(box)](const Rows&) {
            *on = coreOf(engine_).mainGetUserDefaultOption(key) == QLatin1String("Y");
            if (box) {
                box->setChecked(*on);
            }
        });
    }
    return new SettingCard(engine_, QStringLiteral("Other Default Options"), rows);
}

} // namespace app
