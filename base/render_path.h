// The effect's two render commands: smart render (every depth) and the plain render (8 bits).
#ifndef LDWARP_RENDER_PATH_H
#define LDWARP_RENDER_PATH_H

namespace ldw {

enum class render_path { smart, plain };

}  // namespace ldw

#endif  // LDWARP_RENDER_PATH_H
