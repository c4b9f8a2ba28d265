// The content library records, ContentFileInfo and FileStatus, and the constant libraryPath.
#pragma once

#include "records/content_file_info.h"
#include "records/file_status.h"
#include "records/library_path.h"
