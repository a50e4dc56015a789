#pragma once

#include <QStringList>

// vx-publish release: offers a published version on a release channel, or lists what each channel
// offered. Takes the whole command line ("vx-publish release ..."); returns the exit code, and
// exits by itself on a refusal (1) or a failure (2).
int release(const QStringList &arguments);
