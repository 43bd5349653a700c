// The open dialog's captions of the three store layouts. The scan names
// the chosen layout by the same text when the file does not fit it.
#pragma once

namespace tw_res {
inline constexpr char16_t kLayoutLabel2007[] = u"Exchange Server 5.5/2000/2003/2007";
inline constexpr char16_t kLayoutLabel2010[] = u"Exchange Server 2010";
inline constexpr char16_t kLayoutLabel2013[] = u"Exchange Server 2013";
}  // namespace tw_res
