// The yes/no confirmation, read from the keyboard and echoed on the screen,
// never through the standard streams.
#pragma once

// Waits for Y or N (either case) followed directly by Enter; shows the last
// printable key typed and ends the screen line. Returns 1 for yes, 0 for no.
// A keyboard that keeps failing counts as no.
int AskYesNo();
