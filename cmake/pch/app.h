#pragma once
#include "widgets.inc"

// The open project: included by most files of these levels.
#include "document/Document.h"
