#pragma once

class ObjectContext;

// Inserts `count` books of realistic size (catalogue fields, a description,
// a stored summary on every third book) into the context, unsaved.
void insertSampleBooks(ObjectContext *context, int count);

// A field of /proc/self/status in MB ("VmRSS", "VmHWM"); -1 when unreadable.
double statusMB(const char *field);
