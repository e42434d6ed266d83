// platform: everything the tools ask of the operating system, in one layer.
// No tool and no library calls the host except through these headers.
#pragma once

#include "files.h"
#include "dirsearch.h"
#include "textfile.h"
#include "rawlines.h"
#include "paths.h"
#include "playlist.h"
#include "options.h"
#include "clock.h"
#include "signals.h"
#include "console.h"
#include "keyboard.h"
#include "pipe.h"
