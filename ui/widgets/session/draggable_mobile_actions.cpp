/*
 * Shows a draggable bar with back, home, recent and hide buttons over a session view, sized after
 * the canvas scale. MobileActionsOverlay decides when a bar is needed: canvas changes and parent
 * resizes both lead to rebuild, which settles the position first and then either moves the present
 * bar or replaces it. The bar is a Draggable whose body is a PanArea, so a drag on the body
 * updates the same position object that rebuild reads. Button clicks go to the session's input
 * model, except hide, which calls the handler given to the overlay.
 */
#include "widgets/session/draggable_mobile_actions.h"

#include "models/session/canvas_model.h"
#include "models/session/ffi.h"
#include "models/input/input_model.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace app {

// A canvas scale of 0.5 gives 1.0, while 0.3 would give 0.6 and is raised to 0.85 so that the
// buttons stay usable.
double mobileActionsScale(double canvasScale)
{
    return std::max(2 * canvasScale, 0.85);
}

namespace {

enum class Glyph { back, home, recent, hide };

// A white icon button; the glyphs are drawn, so the bar needs no pictures.
class GlyphButton : public QToolButton {
public:
    GlyphButton(Glyph glyph, double iconSize, std::function<void()> action, QWidget* parent)
        : QToolButton(parent), glyph_(glyph), iconSize_(iconSize)
    {
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        // The button is the icon plus 8, but at least 40 square: at scale 0.85 the icon is 20.4
        // and the button 40, at scale 2 the icon is 48 and the button 56.
        setFixedSize(qRound(std::max(iconSize_ + 8, 40.0)), qRound(std::max(iconSize_ + 8, 40.0)));
        setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        connect(this, &QToolButton::clicked, this, [action = std::move(action)] {
            if (action) {
                action();
            }
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The glyph coordinates below lie in a 24 by 24 square. The painter is moved first and
        // scaled after, so the centring offset stays in widget pixels; the pen width grows with
        // the icon.
        const double u = iconSize_ / 24.0;
        p.translate((width() - iconSize_) / 2, (height() - iconSize_) / 2);
        p.scale(u, u);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        switch (glyph_) {
        case Glyph::back:
            path.moveTo(20, 12);
            path.lineTo(4, 12);
            path.moveTo(11, 5);
            path.lineTo(4, 12);
            path.lineTo(11, 19);
            p.drawPath(path);
            break;
        case Glyph::home:
            path.moveTo(3, 11);
            path.lineTo(12, 3);
            path.lineTo(21, 11);
            path.moveTo(6, 9);
            path.lineTo(6, 20);
            path.lineTo(18, 20);
            path.lineTo(18, 9);
            p.drawPath(path);
            break;
        case Glyph::recent:
            // The dots are filled, while the other glyphs are open strokes and need the painter's
            // default empty brush.
            p.setBrush(Qt::white);
            for (double x : {5.0, 12.0, 19.0}) {
                p.drawEllipse(QPointF(x, 12), 1.5, 1.5);
            }
            break;
        case Glyph::hide:
            path.moveTo(12, 4);
            path.lineTo(12, 20);
            path.moveTo(5, 13);
            path.lineTo(12, 20);
            path.lineTo(19, 13);
            p.drawPath(path);
            break;
        }
    }

private:
    Glyph glyph_;
    double iconSize_;
};

// The bar's body: a translucent blue rounded box that drags the bar.
class ActionsBody : public PanArea {
public:
    // The buttons take their own presses, so a drag starts from the gaps between them or from the
    // divider, which passes its presses up to this body.
    ActionsBody(double scale, const DraggableMobileActions::Actions& actions, Draggable::PanHandler pan,
                QWidget* parent)
        : PanArea(std::move(pan), parent), scale_(scale)
    {
        setObjectName(QStringLiteral("MobileActionsBody"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        const double icon = 24 * scale;
        // A stretch goes before each button, and the extra ones around the divider and at the end
        // complete the row, so the free width is shared evenly between the items.
        const auto add = [&](Glyph glyph, const std::function<void()>& action, const char* name) {
            auto* b = new GlyphButton(glyph, icon, action, this);
            b->setObjectName(QLatin1String(name));
            row->addStretch(1);
            row->addWidget(b, 0, Qt::AlignCenter);
        };
        add(Glyph::back, actions.onBackPressed, "mobileBack");
        add(Glyph::home, actions.onHomePressed, "mobileHome");
        add(Glyph::recent, actions.onRecentPressed, "mobileRecent");
        row->addStretch(1);
        auto* divider = new QWidget(this);
        divider->setObjectName(QStringLiteral("mobileDivider"));
        divider->setFixedWidth(2);
        divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.6);"));
        row->addWidget(divider);
        row->setAlignment(divider, Qt::AlignVCenter);
        // At scale 1 the divider is 45 - 20 = 25 high, at 0.85 it is 38 - 20 = 18; the lower bound
        // keeps a very small scale from giving a negative height.
        divider->setFixedHeight(std::max(0, qRound(45 * scale) - 20));
        add(Glyph::hide, actions.onHidePressed, "mobileHide");
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 113, 255, qRound(0.4 * 255)));
        p.drawRoundedRect(QRectF(rect()), 15 * scale_, 15 * scale_);
    }

private:
    double scale_;
};

} // namespace

// Size and icons are fixed here from the scale, so another scale needs a new bar. No move callback
// is given, as the position object already keeps each drag's result.
DraggableMobileActions::DraggableMobileActions(double scale, DraggableKeyPosition& position, Actions actions,
                                               QWidget* parent)
    : Draggable(position, {false, QSizeF(kWidth * scale, kHeight * scale), {}},
                [scale, actions](QWidget* p, PanHandler pan) { return new ActionsBody(scale, actions, std::move(pan), p); },
                parent),
      scale_(scale)
{
    setObjectName(QStringLiteral("DraggableMobileActions"));
}

MobileActionsOverlay::MobileActionsOverlay(FFI& session, DraggableKeyPosition& position, std::function<void()> onHide,
                                           QWidget* parent)
    : QObject(parent), session_(&session), position_(&position), onHide_(std::move(onHide)), parent_(parent)
{
    // Both triggers end in rebuild, which is also called once here to make the first bar. The
    // parent must not be null, since it is used at once.
    connect(&session.canvasModel(), &ChangeNotifier::changed, this, &MobileActionsOverlay::rebuild);
    parent->installEventFilter(this);
    rebuild();
}

MobileActionsOverlay::~MobileActionsOverlay()
{
    // The bar is a child of the parent widget and not of this object, so it would stay on screen
    // if it were not deleted here.
    delete bar_;
}

void MobileActionsOverlay::setVisible(bool visible)
{
    // Remembered as well as applied, because rebuild gives the value to the next bar it makes.
    visible_ = visible;
    if (bar_) {
        bar_->setVisible(visible);
    }
}

bool MobileActionsOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent_ && event->type() == QEvent::Resize) {
        rebuild();
    }
    return QObject::eventFilter(watched, event);
}

void MobileActionsOverlay::rebuild()
{
    if (!session_ || !position_ || !parent_) {
        return;
    }
    const double scale = mobileActionsScale(session_->canvasModel().scale());
    const QSizeF media = parent_->size();
    // The first placement centres the bar and puts its top 125 scaled units above the parent's
    // bottom edge: at scale 1 in a parent 800 high, the top is 675. Later calls keep the stored
    // position and only have it adjusted to the new scale and size.
    if (position_->isInvalid()) {
        position_->update(QPointF((media.width() - DraggableMobileActions::kWidth * scale) / 2,
                                  media.height() - 125 * scale));
    } else {
        position_->tryAdjust(DraggableMobileActions::kWidth, DraggableMobileActions::kHeight, scale, media);
    }
    // With the scale unchanged, the bar is kept and just moved. Replacing it on each canvas change
    // would also destroy the body that holds the last point of a drag in progress.
    if (bar_ && qFuzzyCompare(bar_->scale(), scale)) {
        bar_->relayout();
        return;
    }
    delete bar_;
    // The buttons hold the input model weakly, so a click after its end does nothing.
    QPointer<InputModel> input = &session_->inputModel();
    DraggableMobileActions::Actions actions{
        [input] { if (input) { input->onMobileBack(); } },
        [input] { if (input) { input->onMobileHome(); } },
        [input] { if (input) { input->onMobileApps(); } },
        onHide_,
    };
    bar_ = new DraggableMobileActions(scale, *position_, std::move(actions), parent_);
    // A child added to a parent that is already showing stays hidden until it is shown explicitly,
    // so the remembered state is applied to the new bar.
    bar_->setVisible(visible_);
    bar_->raise();
}

} // namespace app
