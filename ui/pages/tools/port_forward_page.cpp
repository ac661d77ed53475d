/*
 * Shows and drives port forwarding for one peer, either as an editable table of tunnels or as a
 * single RDP row. The constructor starts the session, reads the stored tunnels and then builds the
 * widgets around them; the destructor undoes the registration. Adding or removing a tunnel is a
 * request to the core, and the displayed list is never edited directly: after a success it is read
 * again from the peer's stored JSON and the rows are built anew. Both requests report through one
 * path, where an empty error string means success. Core calls are made only after a check that the
 * binding exists.
 */
#include "services/theme/my_theme.h"
#include "pages/tools/port_forward_page.h"

#include "widgets/base/plain_text.h"
#include "bridge/pellora_impl.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/session_dialogs_view.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/session/session_objects.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int kGapColumnWidth = 40;
constexpr int kRowHeight = 40;
constexpr int kLargeText = 18;
// ARGB with 0xFF alpha in the top byte; the colours are read with QColor::fromRgba, which takes
// that byte into account, so a value without it would be fully transparent.
const QRgb kBannerGreen = 0xFF2E7D32;
const QRgb kFailureRed = 0xFFE53935;

// Builds the key the session is registered under, for example "pf_42" for peer "42". The
// constructor and the destructor must both use it, or the entry put by one would not be found by
// the other.
QString registryKey(const QString& peerId)
{
    return QStringLiteral("pf_") + peerId;
}

// The page may outlive the window's binding; without one it does nothing.
bool hasCoreBinding(engine::Engine& engine) { return engine.registry().get<PlatformFFI>().hasBinding(); }

// The columns of every row: local port, the gap with its arrow, remote
// host, remote port and, in tunnel mode, the action.
QHBoxLayout* rowLayout(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    // The header and the data rows get their layouts here, so their margins and spacing are equal.
    // A row with other values would have its columns shifted against the header.
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);
    return layout;
}

// Places the cells in visual order; `action` may be null, which leaves out the last column. With
// an action, a row 616 wide loses 16 to margins, 32 to four spacings and 40 to the gap, and the
// remaining 528 is split into four columns of 132.
void addColumns(QHBoxLayout* layout, QWidget* local, QWidget* gap, QWidget* host, QWidget* remote, QWidget* action)
{
    // The columns share the row by their stretch alone, whatever each cell
    // would ask for (large texts, a small button), so every row lines up
    // with the header. A button keeps its own size at its column's start.
    if (qobject_cast<QToolButton*>(action)) {
        // The wrapper takes the column's stretch in place of the button, and the trailing stretch
        // inside it pushes the button to the left. A QPushButton does not match the cast, so "Add"
        // fills its whole column.
        auto* cell = new QWidget(action->parentWidget());
        auto* inCell = new QHBoxLayout(cell);
        inCell->setContentsMargins(0, 0, 0, 0);
        inCell->addWidget(action);
        inCell->addStretch(1);
        action = cell;
    }
    // Ignored makes the layout disregard the width hint, so equal stretch factors give equal
    // widths. The gap is left out because its width is fixed, and the vertical policy is kept as
    // it was.
    for (QWidget* w : {local, host, remote, action}) {
        if (w) {
            w->setSizePolicy(QSizePolicy::Ignored, w->sizePolicy().verticalPolicy());
        }
    }
    layout->addWidget(local, 1);
    gap->setFixedWidth(kGapColumnWidth);
    layout->addWidget(gap);
    layout->addWidget(host, 1);
    layout->addWidget(remote, 1);
    if (action) {
        layout->addWidget(action, 1);
    }
}

QLabel* arrow(QWidget* parent)
{
    auto* label = textColourPicture(QStringLiteral(":/assets/arrow_forward.svg"), 16);
    label->setParent(parent);
    label->setObjectName(QStringLiteral("arrow"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* largeText(const QString& text, QWidget* parent)
{
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(kLargeText);
    label->setFont(f);
    return label;
}

} // namespace

// `withAction` must agree with whether the rows below pass an action to addColumns. Otherwise the
// header would divide its width by a different number of columns and no longer line up.
void PortForwardPage::addHeader(QWidget* header, bool withAction)
{
    QLabel* local = new QLabel(translate(engine_, QStringLiteral("Local Port")), header);
    QWidget* gap = new QWidget(header);
    QLabel* host = new QLabel(translate(engine_, QStringLiteral("Remote Host")), header);
    QLabel* remote = new QLabel(translate(engine_, QStringLiteral("Remote Port")), header);
    QLabel* action = withAction ? new QLabel(translate(engine_, QStringLiteral("Action")), header) : nullptr;
    addColumns(rowLayout(header), local, gap, host, remote, action);
}

// Returns the text unchanged if it is a decimal number from 0 to 65535 without leading zeros, else
// an empty string. "0" and "65535" pass; "080", "65536" and "+80" do not. The last alternatives
// split the upper range: 60000 to 64999, 65000 to 65499, 65500 to 65529, 65530 to 65535.
QString PortForwardPage::checkedPort(const QString& text)
{
    static const QRegularExpression port(QStringLiteral(
        R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)"));
    return port.match(text).hasMatch() ? text : QString();
}

PortForwardPage::PortForwardPage(engine::Engine& engine, const SessionStart& start, QWidget* parent)
    : QWidget(parent), engine_(engine), start_(start)
{
    setObjectName(QStringLiteral("PortForwardPage"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    session_ = std::make_shared<FFI>(QUuid::createUuid(), nullptr, &engine);
    // Set on the page's own copy, and before start() is given that copy, so the session is started
    // as a port forward whatever the caller had put there.
    start_.isPortForward = true;
    session_->start(start_);
    session_->ffiModel().updateEventListener(session_->sessionId(), start.id);
    engine.registry().get<SessionObjects>().put(registryKey(start.id), session_);
    qCInfo(lcModels).noquote() << QStringLiteral("Port forward page init success with id ") + start.id;

    // Runs before any widget exists, so it only fills tunnels_; buildTunnelTable() then makes the
    // rows from it. The RDP page has no tunnel list to read.
    if (!start_.isRdp) {
        refreshTunnelConfig();
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    prompt_ = buildPrompt();
    column->addWidget(prompt_);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("tableFrame"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* inFrame = new QVBoxLayout(frame);
    inFrame->setContentsMargins(0, 0, 0, 0);
    inFrame->addWidget(start_.isRdp ? buildRdpTable() : buildTunnelTable());
    column->addWidget(frame, 1);
    // The RDP page shows the banner from the start, a tunnel page only while it has at least one
    // tunnel. refreshTunnelConfig() applies the same condition after each change.
    prompt_->setVisible(start_.isRdp || !tunnels_.isEmpty());

    // Created after the banner and the table, since Qt stacks a later child above its earlier
    // siblings.
    overlay_ = new OverlayLayer(this, &engine.registry().get<BackInterceptorStack>());
    session_->dialogManager().setOverlayHost(overlay_);
    provideSessionDialogs(engine);
    // A zero timer fires from the event loop, so the tab callback runs once the constructor has
    // returned. With `this` as context, it is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (auto tabs = engine_.registry().find<DesktopTabController>(); tabs && tabs->onSelected) {
            tabs->onSelected(start_.id);
        }
    });
}

PortForwardPage::~PortForwardPage()
{
    // The local pointer keeps the session alive to the end of this body, where its address is
    // still needed for the registry.
    std::shared_ptr<FFI> session = session_;
    FFI::closeAndHold(session);
    // Dialogs are dismissed while the overlay is still their host. The host is then cleared
    // because the overlay, a child of the page, is deleted by the QWidget destructor after this
    // body.
    session->dialogManager().dismissAll();
    session->dialogManager().setOverlayHost(nullptr);
    engine_.registry().get<SessionObjects>().remove(registryKey(start_.id), session.get());
}

// Replaces tunnels_ with the list stored for the peer, then updates the banner and rows. An entry
// is an array such as [8080, "localhost", 80]: local port, host, remote port. If "port_forwards"
// is absent or not an array, nothing changes and no signal is sent; an empty array does count and
// clears the list.
void PortForwardPage::refreshTunnelConfig()
{
    if (!hasCoreBinding(engine_)) {
        return;
    }
    bridge::PelloraImpl* core = &coreOf(engine_);
    const QJsonDocument doc = QJsonDocument::fromJson(core->mainGetPeerSync(start_.id).toUtf8());
    const QJsonValue list = doc.object().value(QStringLiteral("port_forwards"));
    if (!list.isArray()) {
        return;
    }
    // Entries are gathered in a separate list and taken over only when the whole array has been
    // read, so one malformed entry cannot leave a half-read list behind.
    QList<PortForwardEntry> read;
    for (const QJsonValue& v : list.toArray()) {
        const QJsonArray e = v.toArray();
        if (e.size() < 3 || !e[0].isDouble() || !e[1].isString() || !e[2].isDouble()) {
            return; // not a list of such triples: the list stays as it was
        }
        read.append({e[0].toInt(), e[1].toString(), e[2].toInt()});
    }
    tunnels_ = read;
    // The null checks on prompt_ and rows_ cover the constructor's call, which comes before either
    // is built.
    if (prompt_) {
        prompt_->setVisible(start_.isRdp || !tunnels_.isEmpty());
    }
    if (rows_) {
        rebuildRows();
    }
    emit tunnelsChanged();
}

QWidget* PortForwardPage::buildPrompt()
{
    auto* banner = new QWidget(this);
    banner->setObjectName(QStringLiteral("listeningBanner"));
    auto* column = new QVBoxLayout(banner);
    column->setContentsMargins(0, 0, 0, 8);
    auto* strip = new QLabel(translate(engine_, QStringLiteral("Listening ...")), banner);
    strip->setObjectName(QStringLiteral("listening"));
    strip->setAlignment(Qt::AlignCenter);
    strip->setMinimumHeight(32);
    // A label does not paint its background by itself; without this the green Window colour set
    // below would not show.
    strip->setAutoFillBackground(true);
    QPalette green = strip->palette();
    green.setColor(QPalette::Window, QColor::fromRgba(kBannerGreen));
    green.setColor(QPalette::WindowText, Qt::white);
    strip->setPalette(green);
    auto* tip = new QLabel(translate(engine_, QStringLiteral("not_close_tcp_tip")), banner);
    tip->setObjectName(QStringLiteral("notCloseTcpTip"));
    tip->setAlignment(Qt::AlignCenter);
    tip->setWordWrap(true);
    QFont small = tip->font();
    small.setPixelSize(10);
    tip->setFont(small);
    QPalette grey = tip->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    tip->setPalette(grey);
    column->addWidget(strip);
    column->addWidget(tip);
    return banner;
}

QWidget* PortForwardPage::buildTunnelTable()
{
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("tunnelTable"));
    // Lets the content follow the viewport's width, which the stretch-based columns divide among
    // themselves.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(content);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(kRowHeight);
    addHeader(header, true);
    column->addWidget(header);

    auto* add = new QWidget(content);
    add->setObjectName(QStringLiteral("addRow"));
    add->setFixedHeight(kRowHeight);
    localPort_ = new QLineEdit(add);
    localPort_->setObjectName(QStringLiteral("localPort"));
    remoteHost_ = new QLineEdit(add);
    remoteHost_->setObjectName(QStringLiteral("remoteHost"));
    remoteHost_->setPlaceholderText(QStringLiteral("localhost"));
    remotePort_ = new QLineEdit(add);
    remotePort_->setObjectName(QStringLiteral("remotePort"));
    // Each edit is checked as a whole: what is not a port leaves the field empty.
    for (QLineEdit* field : {localPort_, remotePort_}) {
        // textEdited is emitted for user edits only, so clear() does not trigger this handler
        // again. An empty field is left alone, because checkedPort() returns an empty string for
        // it and the two compare equal.
        connect(field, &QLineEdit::textEdited, field, [field](const QString& text) {
            if (checkedPort(text) != text) {
                field->clear();
            }
        });
    }
    auto* addButton = new QPushButton(translate(engine_, QStringLiteral("Add")), add);
    addButton->setObjectName(QStringLiteral("Add"));
    connect(addButton, &QPushButton::clicked, this, &PortForwardPage::addTunnel);
    QLabel* gap = arrow(add);
    addColumns(rowLayout(add), localPort_, gap, remoteHost_, remotePort_, addButton);
    column->addWidget(add);

    // What the core answered when an add or remove failed (a port in use):
    // its own words, so plain text.
    failure_ = new QLabel(content);
    failure_->setObjectName(QStringLiteral("forwardFailure"));
    showPlain(failure_);
    failure_->setWordWrap(true);
    failure_->setContentsMargins(8, 4, 8, 4);
    QPalette red = failure_->palette();
    red.setColor(QPalette::WindowText, QColor::fromRgba(kFailureRed));
    failure_->setPalette(red);
    failure_->hide();
    column->addWidget(failure_);

    auto* rows = new QWidget(content);
    rows_ = new QVBoxLayout(rows);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    column->addWidget(rows);
    // Takes up the spare height, so a short list stays at the top under the add row.
    column->addStretch(1);
    // Needs rows_ to be set and shows what the constructor already read. The scroll area then
    // takes ownership of `content`, which was made without a parent.
    rebuildRows();
    scroll->setWidget(content);
    return scroll;
}

void PortForwardPage::rebuildRows()
{
    // Deleting a layout item does not delete its widget, so both are freed here, the widget first
    // because it is reached through the item.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < tunnels_.size(); ++i) {
        const PortForwardEntry& t = tunnels_[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("tunnelRow"));
        row->setFixedHeight(kRowHeight);
        row->setAutoFillBackground(true);
        QPalette shade = row->palette();
        // Even rows take the palette's Base colour and odd ones AlternateBase, written into the
        // Window role because that is what the auto-filled background uses.
        shade.setColor(QPalette::Window, shade.color(i % 2 == 0 ? QPalette::Base : QPalette::AlternateBase));
        row->setPalette(shade);
        auto* close = new QToolButton(row);
        close->setObjectName(QStringLiteral("removeTunnel"));
        close->setIcon(QIcon(QStringLiteral(":/assets/close.svg")));
        close->setAutoRaise(true);
        // Copied out of the entry because the handler outlives this loop, and `t` refers into a
        // list that the next refresh replaces.
        const int local = t.localPort;
        connect(close, &QToolButton::clicked, this, [this, local] { removeTunnel(local); });
        // Made in column order, which is also the order of the focus chain.
        QLabel* localText = largeText(QString::number(t.localPort), row);
        QLabel* gap = arrow(row);
        QLabel* hostText = largeText(t.remoteHost, row);
        QLabel* remoteText = largeText(QString::number(t.remotePort), row);
        // The row gets its parent, and with it its owner, when it is added to rows_ on the next
        // line.
        addColumns(rowLayout(row), localText, gap, hostText, remoteText, close);
        rows_->addWidget(row);
    }
}

// Builds a header and one fixed row whose first column is a button in place of a local port. Each
// click asks the core for a new RDP connection on this session; a failure is only logged, since
// the failure label belongs to the tunnel table.
QWidget* PortForwardPage::buildRdpTable()
{
    auto* table = new QWidget(this);
    table->setObjectName(QStringLiteral("rdpTable"));
    auto* column = new QVBoxLayout(table);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(table);
    header->setFixedHeight(kRowHeight);
    addHeader(header, false);
    column->addWidget(header);
    auto* row = new QWidget(table);
    row->setFixedHeight(kRowHeight);
    auto* button = new QPushButton(translate(engine_, QStringLiteral("New RDP")), row);
    button->setObjectName(QStringLiteral("NewRDP"));
    connect(button, &QPushButton::clicked, this, [this] {
        if (hasCoreBinding(engine_)) {
            coro::onResult(this, coreOf(engine_).sessionNewRdp(session_->sessionId()), [] {}, [](const QString& error) {
                qCWarning(lcModels).noquote() << QStringLiteral("session_new_rdp failed: ") + error;
            });
        }
    });
    QLabel* gap = arrow(row);
    QLabel* host = largeText(QStringLiteral("localhost"), row);
    QLabel* service = largeText(QStringLiteral("RDP"), row);
    addColumns(rowLayout(row), button, gap, host, service, nullptr);
    column->addWidget(row);
    column->addStretch(1);
    return table;
}

// Sends the add request from the three fields. toInt() fails on an empty field, so a missing port
// ends the call quietly.
void PortForwardPage::addTunnel()
{
    bool localOk = false;
    bool remoteOk = false;
    const int local = localPort_->text().toInt(&localOk);
    const int remote = remotePort_->text().toInt(&remoteOk);
    if (!localOk || !remoteOk) {
        return;
    }
    const QString hostText = remoteHost_->text();
    // An empty host means "localhost", but one made only of spaces is refused. Text around which
    // spaces were typed is trimmed, so " db " becomes "db".
    if (!hostText.isEmpty() && hostText.trimmed().isEmpty()) {
        return;
    }
    const QString host = hostText.trimmed().isEmpty() ? QStringLiteral("localhost") : hostText.trimmed();
    if (!hasCoreBinding(engine_)) {
        return;
    }
    bridge::PelloraImpl* core = &coreOf(engine_);
    // Serves both outcomes. On failure the fields keep their text for another try; on success they
    // are emptied and the list is read again. requestFinished comes last, so its receivers find
    // the page already updated.
    const auto answered = [this](const QString& error) {
        showFailure(error);
        if (!error.isEmpty()) {
            qCWarning(lcModels).noquote() << QStringLiteral("session_add_port_forward failed: ") + error;
        } else {
            localPort_->clear();
            remoteHost_->clear();
            remotePort_->clear();
            refreshTunnelConfig();
        }
        emit requestFinished(error);
    };
    coro::onResult(
        this, core->sessionAddPortForward(session_->sessionId(), local, host, remote),
        [answered] { answered(QString()); }, answered);
}

// An empty error clears and hides the label, which also removes the message of an earlier failed
// request. The label is made only by buildTunnelTable(), hence the null check for an RDP page.
void PortForwardPage::showFailure(const QString& error)
{
    if (!failure_) {
        return;
    }
    failure_->setText(error);
    failure_->setVisible(!error.isEmpty());
}

// The local port alone identifies the tunnel to the core. The row stays until the core confirms;
// the refresh then rebuilds the list without relying on the row's index, and after a failure it
// remains in place with the error shown.
void PortForwardPage::removeTunnel(int localPort)
{
    if (!hasCoreBinding(engine_)) {
        return;
    }
    bridge::PelloraImpl* core = &coreOf(engine_);
    const auto answered = [this](const QString& error) {
        showFailure(error);
        if (!error.isEmpty()) {
            qCWarning(lcModels).noquote() << QStringLiteral("session_remove_port_forward failed: ") + error;
        } else {
            refreshTunnelConfig();
        }
        emit requestFinished(error);
    };
    coro::onResult(
        this, core->sessionRemovePortForward(session_->sessionId(), localPort), [answered] { answered(QString()); },
        answered);
}

} // namespace app
