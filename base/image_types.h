// The working depths of a render and the data types of written files, as every layer names them.
#ifndef LDWARP_IMAGE_TYPES_H
#define LDWARP_IMAGE_TYPES_H


namespace ldw {

// The depth a frame is rendered at.
enum class image_depth { u8, u16, f32 };
// The data type of written files.
enum class file_type { as_input, uint8, uint16, half, float32 };

}  // namespace ldw

#endif  // LDWARP_IMAGE_TYPES_H
