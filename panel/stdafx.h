// What every source of the dialog programs includes: the framework and the maker's
// libraries of the panel controller.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Q4TCAN.h"
#include "Sivra.h"
#include "TarvoSDK.h"
#include "panelfw.h"
