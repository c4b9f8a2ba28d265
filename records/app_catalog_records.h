// The app catalog records: AppCatalog and its entries, AppCatalogApplication.
#pragma once

#include "records/app_catalog.h"
#include "records/app_catalog_application.h"
