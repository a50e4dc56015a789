#pragma once

#include <QByteArray>
#include <QSettings>

// The text of a hive file on Linux: what QSettings' IniFormat with the UTF-8 codec writes and
// reads, so that machine roots written before and tools that read them keep working. The
// registry writes it itself because Qt's own INI writer replaces the file even when a write
// failed on a full disk.
namespace Platform::Hive {

// Keys are full paths ("Software/Microsoft/..."); the first part is the INI section.
QByteArray serialize(const QSettings::SettingsMap &values);
// Reads what it can, as Qt does: a line it does not understand is passed over.
QSettings::SettingsMap parse(const QByteArray &text);

} // namespace Platform::Hive
