#pragma once

// Maps the fonts the windows ask for onto free look-alikes that Debian ships.
void installFontSubstitutions();
