// The panes the main window arranges around the preview: the timeline strip, the worksheet
// and the control panel.
#pragma once

#include "studio/control_panel.h"
#include "studio/timeline.h"
#include "studio/worksheet.h"
