#pragma once

#include <QString>

namespace zt {

// Moves `path` out of the way under `aside`, or, when something (even a
// dangling link) already has that name, under the first free one of
// `aside`.2, `aside`.3, ...: a file set aside earlier is never replaced. The
// name it now has, or empty when it could not be moved.
QString renameAside(const QString &path, const QString &aside);

}  // namespace zt
