#pragma once
#include "widgets.inc"
