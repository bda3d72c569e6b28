#pragma once

// The common popup lives with the controls, where every screen can reach it.
#include "controls/Popup.h"
