#pragma once
#include "widgets.inc"
#include "tests.inc"

#include <QTest>
