#pragma once

#include <string_view>

#include "util/Progress.h"

namespace talvix {

// Message boxes. The caption is the application title, the program file's name (the
// toolkit's default caption) or none; texts are shown exactly as given.
enum class Caption { applicationTitle, programName, none };
enum class MessageIcon { information, question, none };

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual void inform(std::string_view text, Caption caption = Caption::applicationTitle,
                      MessageIcon icon = MessageIcon::information) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool askYesNo(std::string_view text, Caption caption = Caption::applicationTitle,
                        MessageIcon icon = MessageIcon::question) = 0;
};

inline constexpr std::string_view kApplicationTitle = "Talvix VMDK Recovery";

}  // namespace talvix
