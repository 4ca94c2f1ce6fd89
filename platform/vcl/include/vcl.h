// The class library: everything a form unit or program entry needs.
#ifndef VCL_H
#define VCL_H

#include "vcl/classes.h"
#include "vcl/comctrls.h"
#include "vcl/controls.h"
#include "vcl/extctrls.h"
#include "vcl/filectrl.h"
#include "vcl/forms.h"
#include "vcl/graphics.h"
#include "vcl/menus.h"
#include "vcl/resource.h"
#include "vcl/shellbrowse.h"
#include "vcl/stdctrls.h"
#include "vcl/sysutils.h"

using namespace vcl;

#endif
