#pragma once

// The open panels of import and the layer chooser of another project are
// the application host's (AppHost, in ImportControls.cpp); the menu bar's
// "Import image(s)", "Import video", "Import audio" and "Import project"
// open them through the document.
