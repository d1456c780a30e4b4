// Sizes computed from the driver's answers (widths, heights, lengths), without
// wrapping. Each helper stores the exact result in *out and answers true when
// it fits the type of *out; when it does not, or when an operand is negative
// and *out is unsigned, it answers false and *out is not to be used. A size
// that does not fit the type that the driver record or the mapping holds it
// in is refused, never cut to fit. Internal to the library.
#ifndef FRAMEFEED_LDR_SIZE_H
#define FRAMEFEED_LDR_SIZE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace ldr_size {

template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool mul(T *out, A a, B b) {
  static_assert(std::is_integral_v<T> && std::is_integral_v<A> && std::is_integral_v<B>);
  return !__builtin_mul_overflow(a, b, out);
}

template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool add(T *out, A a, B b) {
  static_assert(std::is_integral_v<T> && std::is_integral_v<A> && std::is_integral_v<B>);
  return !__builtin_add_overflow(a, b, out);
}

// v rounded up to a multiple of step (a power of two); v must not be negative.
template <typename T, typename A>
[[nodiscard]] constexpr bool round_up(T *out, A v, unsigned step) {
  if (v < 0 || !add(out, v, step - 1)) return false;
  *out = static_cast<T>(*out & ~static_cast<T>(step - 1));
  return true;
}

// v within the range of T.
template <typename T, typename A>
[[nodiscard]] constexpr bool fits(A v) {
  return std::in_range<T>(v);
}

}  // namespace ldr_size

#endif
