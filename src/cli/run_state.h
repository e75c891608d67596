// Run-wide state that the driver shares with the walk.
#pragma once

// 1 once the F switch was read: files go with DosForceDelete instead of DosDelete.
extern int forceDelete;
