#pragma once
#include "engine.inc"
