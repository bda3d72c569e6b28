#pragma once
#include "engine.inc"
#include "tests.inc"
