/* The Windows interfaces this system uses, provided on Linux by the win32 layer. */
#ifndef LM_WINDOWS_H
#define LM_WINDOWS_H

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/registry.h"
#include "win32/services.h"
#include "win32/eventlog.h"
#include "win32/system.h"
#include "win32/shell.h"

#endif
