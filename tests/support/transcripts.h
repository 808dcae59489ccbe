// What the two MMX demos send to the debug window: the texts each hands to
// the channel, in order, split where the MMX check stands. The channel adds
// CR LF after every text.
#pragma once

#include <string>
#include <vector>

namespace transcripts {

// mmx_logic: the heading and starting values, then the four blocks.
inline const std::vector<std::string> logicStart = {
    "ANTES:",
    "num1   = 1011_0101_1100_1011",
    "num2   = 0000_0000_0000_0000",
    "konst1 = 1111_0000_0101_0110\r\n\r\n",
};
inline const std::vector<std::string> logicBlocks = {
    "num1   = 1011_0101_1100_1011  and",     "konst1 = 1111_0000_0101_0110",
    "         -------------------",          "num2   = 1011_0000_0100_0010\r\n\r\n",
    "num2   = 1011_0000_0100_0010  or",      "num1   = 1011_0101_1100_1011",
    "         -------------------",          "num2   = 1011_0101_1100_1011\r\n\r\n",
    "num2   = 1011_0101_1100_1011  xor",     "konst1 = 1111_0000_0101_0110",
    "         -------------------",          "num2   = 0100_0101_1001_1101\r\n\r\n",
    "num1   = 1011_0101_1100_1011  not+and", "konst1 = 1111_0000_0101_0110",
    "         -------------------",          "num2   = 0100_0000_0001_0100\r\n",
};

// mmx_arith: the starting values, then the three results and the separator.
inline const std::vector<std::string> arithStart = {
    "ANTES:",
    "num1 = 1122_3344_5566_7788",
    "num2 = 0000_0000_0000_0000",
    "konst1 = 0000_0000_0000_0011",
    "konst2 = 0001_0003_0005_0007",
    "konst3 = 0000_0000_0000_0002\r\n",
};
inline const std::vector<std::string> arithResults = {
    "DESPUES DE LA SUMA: (num2 = num1 + konst1)",
    // One 64-bit addition.
    "num2 = 1122_3344_5566_7799\r\n",
    "DESPUES DE LA RESTA: (num2 = num2 - konst2)",
    // One 64-bit subtraction of the running value, not of num1.
    "num2 = 1121_3341_5561_7792\r\n",
    "DESPUES DE LA MULTIPLICACION: (num2 = num2 * konst3)",
    // The low halves only: the full product would be 2242_6682_AAC2_EF24.
    "num2 = 0000_0000_AAC2_EF24\r\n",
    "----------------------------------------------------\r\n",
};

inline std::vector<std::string> joined(const std::vector<std::string>& first,
                                       const std::vector<std::string>& second) {
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  return all;
}

// What the window holds once it has received these texts after its clear.
inline std::string windowText(const std::vector<std::string>& texts) {
  std::string text;
  for (const auto& t : texts) text += t + "\r\n";
  return text;
}

inline const std::string logicWindowText = windowText(joined(logicStart, logicBlocks));
inline const std::string arithWindowText = windowText(joined(arithStart, arithResults));

}  // namespace transcripts
