#pragma once

class CoverLoader;
class ObjectContext;

// A handful of classics for looking at the app: their covers are drawn here
// and put into the cover cache under addresses that never reach a network
// (the reserved .invalid domain). Used by `tomely-screens --seed-demo`.
namespace DemoLibrary {

// Adds the books to an empty library and saves; returns how many were added
// (none when the library already has books); their covers go into `covers`.
int seed(ObjectContext *context, CoverLoader *covers);

} // namespace DemoLibrary
