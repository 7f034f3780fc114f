// The console's texts, in code page 866 with LF line ends (the console adds the CRs).
#ifndef ZK_TEXTS_H
#define ZK_TEXTS_H

extern const char *const tx_outcome[]; // the message of each outcome, by its number
extern const char tx_tick[];           // the elapsed time: seconds, then hundredths
extern const char tx_stats[];          // node lines, CM lines, down lines
extern const char *const tx_logo[7];   // the banner's lines

#endif
