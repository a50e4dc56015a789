#pragma once

#include "channel.h"
#include "core/failurecause.h"
#include "core/unattended.h"

#include <QDateTime>
#include <QString>

struct ServiceConfig;

// The updater's release-channel step around Channel's rules: the administrator's policy and the
// machine's identity from the registry, and the channel document fetched and trusted as the
// manifest is.
namespace ChannelRun {

// HKEY_LOCAL_MACHINE\Software\Policies\Norvale\Update, read only. A missing key or value is no
// policy; a value of another type is logged and left out, except UpdatesEnabled: set but
// unreadable, it turns updates off, as an administrator who set it meant to restrict.
Channel::Policy readPolicy();

// MachineGuid under HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography, from the 64-bit view
// whatever the updater's width; empty when the machine has none.
QString machineGuid();

// What an administrator's turned-off updates say, in the window and on stderr.
Unattended::Text turnedOffText();

struct Fetched
{
    enum Outcome { Trusted, Refused, Failed };
    Outcome outcome = Failed;
    Channel::Document document; // Trusted only
    Unattended::Text message;   // Refused and Failed: what the user is told
};

// Fetches <base>/channels/<name>.xml (and .sig beside it when service.ini pins keys) from the
// primary update server, the alternate when the primary cannot be reached, and judges it: a
// signature by a pinned key over the bytes as served, a document that parses, for the channel
// asked for and not expired. Waits in a local event loop of the calling thread.
Fetched fetch(const ServiceConfig &config, const QString &channel, const QDateTime &nowUtc);

} // namespace ChannelRun
