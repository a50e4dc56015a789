#pragma once

#include <QString>
#include <QStringList>

// Which client executable a manifest lists for an edition. The publisher writes it and the
// updater reads it by this one rule, so the two cannot disagree.
namespace EditionGate {

// Above this version each edition has an executable of its own on the server.
inline const char *gateVersion() { return "5.1.9.1"; }

// Textual, code unit by code unit: "5.1.10.0" and "10.0" are below the gate.
bool above(const QString &version);

// The executable name the manifest lists for an edition ("VX-X.exe" for the standard one).
QString clientName(const QString &third);

// The key an edition's updater sends as "client" with its manifest request; empty for editions
// that send none. A signed manifest names it back, so the publisher writes one manifest per key.
QString clientKey(const QString &third);
// Every key some edition sends.
QStringList clientKeys();

} // namespace EditionGate
