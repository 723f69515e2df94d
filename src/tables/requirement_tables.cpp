#include "requirement_tables.h"
