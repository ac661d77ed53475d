/*
 * Builds the widgets for the application's pictures, the powered-by link and the preset password
 * warning. Picture requests go through loadPicture and end as a label of fixed size, or as an
 * empty widget when nothing loads, so callers get a widget and not null. The warning starts as a
 * busy bar; a coroutine asks the core and then puts the answer or the error in its place. Web
 * links pass a check in openInBrowser before the desktop gets them.
 */
#include "widgets/base/branding.h"

#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "models/shell/formats.h"
#include "models/shell/msgbox_rules.h"
#include "engine/engine.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace app {

namespace {

QString resourcePath(const QString& asset)
{
    return QStringLiteral(":/") + asset;
}

// The default 0 x 0 box stands in for a picture that is missing or hidden and takes no room of its
// own.
QWidget* emptyBox(QWidget* parent, const QSize& size = QSize(0, 0))
{
    auto* box = new QWidget(parent);
    box->setFixedSize(size);
    return box;
}

// The picture at `path` read as the format its suffix names; else, as a file
// whose suffix does not tell, by its content. Asked to detect the format,
// Qt loads and asks every image plugin before its own PNG reader, so the
// named format goes first: a window's logo then loads no plugin at all.
QImage readPicture(const QString& path, const QSize& scaledTo = QSize())
{
    // The scaled size must be set before the read. The default QSize() is -1 x -1 and so not
    // valid, which leaves the picture at its own size.
    const auto read = [&](QImageReader& reader) {
        if (scaledTo.isValid()) {
            reader.setScaledSize(scaledTo);
        }
        return reader.read();
    };
    // Lower case, so "logo.PNG" is asked for as "png".
    const QByteArray named = QFileInfo(path).suffix().toLower().toLatin1();
    if (!named.isEmpty()) {
        QImageReader reader(path, named);
        // With detection left on, a failed read could go on to other plugins; off, it fails at
        // once and the second reader below does the detecting.
        reader.setAutoDetectImageFormat(false);
        if (QImage image = read(reader); !image.isNull()) {
            return image;
        }
    }
    QImageReader reader(path);
    return read(reader);
}

// PNG (or any raster format Qt reads) as it is, SVG drawn at `size`.
QPixmap loadPicture(const QString& path, const QSize& size)
{
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        // A width or height of zero or less leaves nothing to draw; the null pixmap makes callers
        // treat it as a failed load.
        if (size.isEmpty()) {
            return {};
        }
        // Read through Qt's SVG image plugin, loaded on first use, so the
        // SVG module stays out of every window's start.
        const QImage image = readPicture(path, size);
        return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    }
    const QImage image = readPicture(path);
    if (image.isNull()) {
        return {};
    }
    return QPixmap::fromImage(image);
}

// Scale the pixmap first: the label takes its size as a fixed one, and a layout can't stretch it
// afterwards.
QLabel* pictureLabel(const QPixmap& pixmap, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setFixedSize(pixmap.size());
    return label;
}

} // namespace

// False means either that the link was refused or that the desktop did not accept it.
bool openInBrowser(const QString& link)
{
    if (!isOpenableWebLink(link)) {
        return false;
    }
    return QDesktopServices::openUrl(QUrl(link));
}

QWidget* assetImage(const QString& path, const QSize& bound, QWidget* parent)
{
    const QPixmap pixmap = loadPicture(path, bound);
    if (pixmap.isNull()) {
        return emptyBox(parent);
    }
    // A 600 x 60 picture in a 300 x 60 bound becomes 300 x 30. One smaller than the bound is
    // enlarged until it touches it.
    return pictureLabel(pixmap.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation), parent);
}

// Order is preference: once a candidate loads, the later ones are not read. The result is forced
// square, so a 40 x 20 picture at size 50 is stretched to 50 x 50.
QWidget* assetIcon(const QStringList& candidates, int size, QWidget* parent)
{
    const QSize square(size, size);
    for (const QString& path : candidates) {
        const QPixmap pixmap = loadPicture(path, square);
        if (!pixmap.isNull()) {
            return pictureLabel(pixmap.scaled(square, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), parent);
        }
    }
    return emptyBox(parent);
}

QWidget* loadLogo(QWidget* parent, QSize bound)
{
    return assetImage(resourcePath(QStringLiteral("assets/logo.png")), bound, parent);
}

QWidget* loadIcon(int size, QWidget* parent)
{
    return assetIcon({resourcePath(QStringLiteral("assets/icon.png")), resourcePath(QStringLiteral("assets/icon.svg"))},
                     size, parent);
}

QWidget* getPlatformImage(const QString& platform, int size, QWidget* parent)
{
    const QString asset = platformImageAsset(platform);
    if (asset.isEmpty()) {
        // Keeps the full square, so what stands beside it does not shift. A named picture that
        // fails to load gives a 0 x 0 box instead.
        return emptyBox(parent, QSize(size, size));
    }
    return assetIcon({resourcePath(asset)}, size, parent);
}

PoweredByLabel::PoweredByLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    QFont f = font();
    f.setPixelSize(9);
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    // The effect dims the label as a whole, so the text colour can stay the palette's own. The
    // label owns the effect.
    auto* opacity = new QGraphicsOpacityEffect(this);
    opacity->setOpacity(0.5);
    setGraphicsEffect(opacity);
}

// A button released outside the label opens nothing. The signal carries openInBrowser's answer, so
// a listener can tell when no page was opened.
void PoweredByLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit opened(openInBrowser(QString::fromLatin1(kPoweredByUrl)));
    }
}

QWidget* loadPowered(engine::Engine& engine, QWidget* parent)
{
    QString hidden;
    try {
        hidden = coreOf(engine).mainGetBuildinOption(QStringLiteral("hide-powered-by-me"));
    } catch (const std::exception& e) {
        // Branding stays visible when the build can't be asked.
        qCDebug(lcShell).noquote() << QStringLiteral("hide-powered-by-me: ") + QString::fromUtf8(e.what());
    }
    // Only an exact "Y" hides the label; "y" or "true" leaves it visible.
    if (hidden == QLatin1String("Y")) {
        return emptyBox(parent);
    }
    return new PoweredByLabel(translate(engine, QStringLiteral("powered_by_me")), parent);
}

PresetPasswordWarning::PresetPasswordWarning(engine::Engine& engine, QWidget* parent) : QWidget(parent), engine_(engine)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* progress = new QProgressBar(this);
    // An empty range of 0 to 0 makes Qt draw a busy bar without a percentage. It stays until
    // clear() removes it for an answer or an error.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    layout->addWidget(progress);
}

// Taking an item out of the layout leaves its widget alive as a child, so the item and the widget
// are each deleted.
void PresetPasswordWarning::clear()
{
    while (QLayoutItem* item = layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// State and visibility are set before the signal, so a listener that reads either sees the new
// one.
void PresetPasswordWarning::setState(State state)
{
    state_ = state;
    setVisible(state != State::none);
    emit stateChanged(state);
}

// Both conditions must hold: true with "N" shows the box, while true with "Y" or false with "N"
// hides the widget. The old content is cleared in either case, and the state is set last, when the
// box is in place.
void PresetPasswordWarning::showAnswer(bool presetPassword, const QString& removeWarning)
{
    clear();
    if (!presetPassword || removeWarning != QLatin1String("N")) {
        setState(State::none);
        return;
    }
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("presetPasswordWarningBox"));
    // The selector names the box, so the yellow ground is not passed on to the labels inside it.
    box->setStyleSheet(QStringLiteral("#presetPasswordWarningBox { background: #FFEB3B; }"));
    auto* inner = new QVBoxLayout(box);
    auto* title = new QLabel(translate(engine_, QStringLiteral("Security Alert")), box);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* text = new QLabel(translate(engine_, QStringLiteral("preset_password_warning")), box);
    text->setWordWrap(true);
    for (QLabel* label : {title, text}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(0xFFF44336));
        label->setPalette(p);
        inner->addWidget(label);
    }
    layout()->addWidget(box);
    setState(State::warning);
}

void PresetPasswordWarning::showError(const QString& error)
{
    clear();
    layout()->addWidget(new QLabel(QStringLiteral("Error: ") + error, this));
    setState(State::error);
}

namespace {

// Owned by the warning; the window's core is read through it.
QFuture<void> answerPresetPassword(PresetPasswordWarning* warning, engine::Engine& engine)
{
    bool preset = false;
    QString removeWarning;
    try {
        // Control goes back to the caller while the core's answer is pending, and the busy bar
        // shows until then.
        preset = co_await coreOf(engine).isPresetPassword();
        // The option matters only for a preset password; without one showAnswer hides the widget
        // whatever it says.
        if (preset) {
            removeWarning = coreOf(engine).mainGetBuildinOption(QStringLiteral("remove-preset-password-warning"));
        }
    } catch (const std::exception& e) {
        // Reached when the question to the core fails and also when reading the option throws.
        warning->showError(coro::errorText(e));
        co_return;
    }
    warning->showAnswer(preset, removeWarning);
}

} // namespace

PresetPasswordWarning* buildPresetPasswordWarning(engine::Engine& engine, QWidget* parent)
{
    auto* warning = new PresetPasswordWarning(engine, parent);
    // The future is not kept, since the outcome reaches the caller through the widget's state and
    // its stateChanged signal.
    answerPresetPassword(warning, engine);
    return warning;
}

} // namespace app
