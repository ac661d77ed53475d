/*
 * Picks the one card the home page shows and supplies its texts. Conditions are tried in a fixed
 * order and the first that applies wins; the choice to hide help cards is applied to that winner
 * afterwards.
 */
#include "models/home/home_cards.h"

namespace app {
namespace {

HomeCard firstApplying(const HomeCardInputs& in)
{
    if (!in.customClient && !in.updateUrl.isEmpty() && !in.updateCardDismissed &&
        in.uriPrefix.contains(QLatin1String("pellora"))) {
        return HomeCard::update;
    }
    if (!in.coreErrorText.isEmpty()) {
        return HomeCard::error;
    }
    // The permission and daemon checks are calls, made only when no earlier card applied and the
    // plain flags before them allow it. Keep the flags on the left.
    if (!in.outgoingOnly && !in.canScreenRecording()) {
        return HomeCard::screenRecording;
    }
    if (!in.outgoingOnly && !in.processTrusted()) {
        return HomeCard::accessibility;
    }
    if (!in.canInputMonitoring()) {
        return HomeCard::inputMonitoring;
    }
    if (!in.outgoingOnly && !in.serviceStopped && in.installed && !in.daemonInstalled()) {
        return HomeCard::daemon;
    }
    if (in.incomingOnly) {
        return HomeCard::quit;
    }
    return HomeCard::none;
}

} // namespace

HomeCard chooseHomeCard(const HomeCardInputs& in)
{
    const HomeCard card = firstApplying(in);
    // A hidden card is not replaced by one further down: if the error card wins and is hidden, the
    // result is none even when quit would apply.
    if (in.hideHelpCards && card != HomeCard::daemon && card != HomeCard::quit) {
        return HomeCard::none;
    }
    return card;
}

HomeCardTexts homeCardTexts(HomeCard card, bool installed)
{
    const QString permissions = QStringLiteral("Permissions");
    const QString configure = QStringLiteral("Configure");
    const QString help = QStringLiteral("Help");
    switch (card) {
    case HomeCard::update:
        return {QStringLiteral("Status"), {}, installed ? QStringLiteral("Update") : QStringLiteral("Download"), {}};
    case HomeCard::screenRecording:
        return {permissions, QStringLiteral("config_screen"), configure, help};
    case HomeCard::accessibility:
        return {permissions, QStringLiteral("config_acc"), configure, help};
    case HomeCard::inputMonitoring:
        return {permissions, QStringLiteral("config_input"), configure, help};
    case HomeCard::daemon:
        return {{}, QStringLiteral("install_daemon_tip"), QStringLiteral("Install"), {}};
    // These have no fixed texts here and give four empty ones.
    case HomeCard::error:
    case HomeCard::quit:
    case HomeCard::none:
        break;
    }
    return {};
}

} // namespace app
