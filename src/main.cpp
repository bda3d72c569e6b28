#include "app/Application.h"

int main(int argc, char **argv) { return zt::runApplication(argc, argv); }
