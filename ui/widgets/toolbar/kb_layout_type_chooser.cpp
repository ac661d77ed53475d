/*
 * Asks which of two physical layouts the local keyboard has and keeps the answer in the core. A
 * press on a picture or radio goes through choose() to the callback, which the dialog wires to
 * storeKbLayoutType(). That stores the type, reads back what the core holds and puts it into the
 * engine's KbLayoutType. Pictures and radios listen to that same observable, so they show the
 * stored answer and not the press itself.
 */
#include "widgets/toolbar/kb_layout_type_chooser.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "engine/engine.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace app {

namespace {

// Two columns of 176 and the divider of 8 make up the chooser's fixed width: 176 + 8 + 176 = 360.
constexpr int kImageWidth = 176;

// A layout's picture in a frame whose border shows the chosen one.
class KbImage : public QPushButton {
public:
    KbImage(const QString& type, ObservableText& chosen, QWidget* parent) : QPushButton(parent), type_(type)
    {
        setObjectName(QStringLiteral("kbImage_") + type);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // Margins 10/6, padding 4 and a border 4 around a picture 36 narrower
        // than the chooser's column.
        const int pictureWidth = kImageWidth - 36;
        // Stands in at half the width, 70 for 140, when the type has no picture or its size can't
        // be read, so the button still has a usable height.
        int pictureHeight = pictureWidth / 2;
        const QString name = kbLayoutImageName(type);
        if (!name.isEmpty()) {
            QImageReader reader(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"));
            const QSize natural = reader.size();
            // An unreadable picture reports an invalid, negative size, so this test also keeps the
            // division below from a zero width.
            if (natural.width() > 0) {
                // Multiplies before dividing to keep integer precision: a picture of 200 x 100
                // gives 140 * 100 / 200 = 70.
                pictureHeight = pictureWidth * natural.height() / natural.width();
                reader.setScaledSize(QSize(pictureWidth, pictureHeight));
            }
            picture_ = QPixmap::fromImage(reader.read());
        }
        // The width comes back to the column's: 140 + 2 * 18 = 176. With the fallback height it is
        // 70 + 2 * 14 = 98.
        setFixedSize(pictureWidth + 2 * (10 + 4 + 4), pictureHeight + 2 * (6 + 4 + 4));
        connect(&chosen, &ObservableText::changed, this, [this](const QString& value) {
            selected_ = value == type_;
            update();
        });
        // The signal reports later changes only, so the state at the start is read here.
        selected_ = chosen.value() == type_;
    }
    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen is centred on its path, so the frame lies half the border, 2, inside the margin
        // and the stroke covers 10 to 14 from the side.
        const QRectF frame = QRectF(rect()).adjusted(10 + 2, 6 + 2, -10 - 2, -6 - 2);
        // The unchosen frame is drawn with a transparent pen of the same width, so choosing moves
        // nothing.
        p.setPen(QPen(selected_ ? QColor::fromRgba(0x7DCAF702) : QColor(Qt::transparent), 4));
        p.drawRoundedRect(frame, 6, 6);
        if (!picture_.isNull()) {
            // Skips the inner half of the border and the padding. The picture starts at 12 + 6 =
            // 18 across and 8 + 6 = 14 down, the offsets the constructor sized the button for.
            p.drawPixmap(frame.adjusted(2 + 4, 2 + 4, -2 - 4, -2 - 4).topLeft(), picture_);
        }
    }

private:
    QString type_;
    QPixmap picture_;
    bool selected_ = false;
};

} // namespace

QString kbLayoutImageName(const QString& type)
{
    if (type == QLatin1String("ISO")) {
        return QStringLiteral("kb_layout_iso");
    }
    if (type == QLatin1String("Not ISO")) {
        return QStringLiteral("kb_layout_not_iso");
    }
    return {};
}

QString getLocalPlatformForKBLayoutType(const QString&)
{
    return {};
}

// `chosen` is kept by reference and must outlive the chooser.
KBLayoutTypeChooser::KBLayoutTypeChooser(ObservableText& chosen, Choose choose, QWidget* parent)
    : QWidget(parent), chosen_(chosen), choose_(std::move(choose))
{
    setObjectName(QStringLiteral("KBLayoutTypeChooser"));
    setFixedSize(360, 200);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    const QStringList types{QStringLiteral("ISO"), QStringLiteral("Not ISO")};
    for (const QString& type : types) {
        if (type != types.front()) {
            auto* divider = new QFrame(this);
            divider->setFrameShape(QFrame::VLine);
            divider->setFixedWidth(8);
            row->addWidget(divider);
        }
        auto* column = new QWidget(this);
        column->setFixedWidth(kImageWidth);
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setAlignment(Qt::AlignCenter);
        auto* image = new KbImage(type, chosen_, column);
        connect(image, &QPushButton::clicked, this, [this, type] { this->choose(type); });
        stack->addWidget(image, 0, Qt::AlignHCenter);
        auto* radio = new QRadioButton(type, column);
        radio->setObjectName(QStringLiteral("kbRadio_") + type);
        radio->setAutoExclusive(false);
        radio->setChecked(chosen_.value() == type);
        connect(&chosen_, &ObservableText::changed, radio,
                [radio, type](const QString& value) { radio->setChecked(value == type); });
        // The radio shows the core's choice, not the press.
        connect(radio, &QRadioButton::clicked, this, [this, radio, type] {
            // Qt has already toggled the radio when `clicked` arrives. With "ISO" stored, a press
            // on "Not ISO" is undone here, and the radio is checked once `chosen_` changes.
            // setChecked() emits no `clicked`, so this doesn't recurse.
            radio->setChecked(chosen_.value() == type);
            this->choose(type);
        });
        stack->addWidget(radio, 0, Qt::AlignHCenter);
        row->addWidget(column);
    }
    row->addStretch();
}

void KBLayoutTypeChooser::choose(const QString& type)
{
    // Calling an empty std::function would throw.
    if (type.isEmpty() || !choose_) {
        return;
    }
    coro::onResult(this, choose_(type), [this, type](bool kept) {
        if (kept) {
            chosen_.setValue(type);
        }
    });
}

namespace {

// Stores the type and reads back what the core kept; a failed store keeps nothing.
QFuture<bool> storeAndReadBack(engine::Engine& engine, QString type)
{
    try {
        co_await coreOf(engine).setLocalKbLayoutType(type);
    } catch (const std::exception&) {
        // Leaves before the read back, so KbLayoutType keeps its former value.
        co_return false;
    }
    const QString stored = coreOf(engine).getLocalKbLayoutType();
    engine.registry().get<KbLayoutType>().setValue(stored);
    // If "ISO" was asked for but the core still holds "Not ISO", the window shows "Not ISO" and
    // the answer is false.
    co_return stored == type;
}

} // namespace

QFuture<bool> storeKbLayoutType(engine::Engine& engine, const QString& type)
{
    // The coroutine takes its own copy of `type`, since the caller's string may be gone before the
    // store is done.
    return storeAndReadBack(engine, type);
}

void showKBLayoutTypeChooser(engine::Engine& engine, const QString& localPlatform, OverlayDialogManager& dialogs)
{
    QPointer<engine::Engine> enginePtr(&engine);
    dialogs.show([enginePtr, localPlatform](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        if (!enginePtr) {
            return nullptr;
        }
        engine::Engine* eng = enginePtr.data();
        auto& chosen = eng->registry().get<KbLayoutType>();
        auto choose = [enginePtr](const QString& type) -> QFuture<bool> {
            // Once the engine is gone, a press is answered with "not kept" and changes nothing.
            return enginePtr ? storeKbLayoutType(*enginePtr, type) : QtFuture::makeReadyFuture(false);
        };
        auto* title = new QLabel(translate(*eng, QStringLiteral("Select local keyboard type")) + QStringLiteral(" (") +
                                 localPlatform + QStringLiteral(")"));
        setTextPixelSize(title, 21);
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = new KBLayoutTypeChooser(chosen, std::move(choose));
        o.maxContentWidth = 500;
        // Closing carries no result, because each choice was already stored when it was pressed.
        QPushButton* closeButton = dialogButton(eng, QStringLiteral("Close"), [close] { close(QVariant()); });
        closeButton->setObjectName(QStringLiteral("Close"));
        o.actions = {closeButton};
        o.onCancel = [close] { close(QVariant()); };
        return new CustomAlertDialog(std::move(o));
    });
}

void showKBLayoutTypeChooserIfNeeded(engine::Engine& engine, const QString& peerPlatform, OverlayDialogManager& dialogs)
{
    const QString platform = getLocalPlatformForKBLayoutType(peerPlatform);
    if (platform.isEmpty()) {
        return;
    }
    const QString stored = coreOf(engine).getLocalKbLayoutType();
    // Brings the window's copy up to date first, so a dialog opened below starts from what the
    // core holds.
    engine.registry().get<KbLayoutType>().setValue(stored);
    // A stored value other than these two, not just an empty one, leads to the question.
    if (stored == QLatin1String("ISO") || stored == QLatin1String("Not ISO")) {
        return;
    }
    showKBLayoutTypeChooser(engine, platform, dialogs);
}

} // namespace app
