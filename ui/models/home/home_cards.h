#pragma once

#include <QString>

#include <functional>

namespace app {

// The one card under the password board that asks for attention, in the
// order of precedence.
enum class HomeCard { none, update, error, screenRecording, accessibility, inputMonitoring, daemon, quit };

// What the choice looks at; the permission and daemon answers are asked only
// when an earlier card has not been chosen already.
struct HomeCardInputs {
    bool customClient = false;
    QString updateUrl;
    bool updateCardDismissed = false;
    // The core's link prefix ("pellora://").
    QString uriPrefix;
    QString coreErrorText;
    bool outgoingOnly = false;
    bool incomingOnly = false;
    bool serviceStopped = false;
    bool installed = true;
    bool hideHelpCards = false;
    std::function<bool()> canScreenRecording = [] { return true; };
    std::function<bool()> processTrusted = [] { return true; };
    std::function<bool()> canInputMonitoring = [] { return true; };
    std::function<bool()> daemonInstalled = [] { return true; };
};

// The first card that applies. "hide-help-cards" leaves the daemon card and
// the quit button only: a hidden card shows nothing and does not give way
// to a later one.
HomeCard chooseHomeCard(const HomeCardInputs& in);

// The text of each card, untranslated: title, text, button label.
struct HomeCardTexts {
    QString title;
    QString text;
    QString button;
    QString help;
};
HomeCardTexts homeCardTexts(HomeCard card, bool installed);

} // namespace app
