#pragma once

// Printed layouts live with the controls, where every screen can reach them.
#include "controls/PrintLayout.h"
