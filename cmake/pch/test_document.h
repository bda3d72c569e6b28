#pragma once
#include "widgets.inc"
#include "tests.inc"

#include <QTest>

#include "document/Document.h"
