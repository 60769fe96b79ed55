#include "ExportQueue.h"
