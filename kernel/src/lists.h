// Making and chaining _bcl records inside the kernel. Records and their data come from
// malloc, so that free_bytecodelist can release every list the kernel builds.
#pragma once

#include <cstdint>

#include "bytr.h"

// A record of kind and id owning a copy of size bytes at data, or size zero bytes when data
// is null (calls 0, replySize 0, no next); null when memory runs out.
_bcl* NewRecord(int32_t kind, int32_t id, const void* data, uint32_t size);

// Appends record at the tail of the list whose head *list is.
void AppendRecord(_bcl** list, _bcl* record);
