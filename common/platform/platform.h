// platform: everything the tools ask of the operating system, in one layer.
// No tool and no library calls the host except through these headers.
#pragma once

#include "files.h"
#include "dirsearch.h"
#include "textfile.h"
#include "paths.h"
#include "clock.h"
