// The console's texts as they read, in UTF-8; the compiler writes them in code page 866
// (-fexec-charset=CP866), so that no byte of them is kept by hand. Where a Latin letter stands
// among Cyrillic ones (the "ce" of the time, the "CM" of the counts) it is the Latin letter the
// program has always printed; the banner's "СМ" is Cyrillic.
#include "texts.h"

const char *const tx_outcome[] = {
	nullptr,
	"\nСмотри сюды: zelkorn.exe nodelist\n",
	"\nМоя твоя не понимать!\nДелай так: zelkorn.exe nodelist\n",
	"\nКажеться у меня траблы!\nERROR 3\n",
	"\nИ что ты ожидал?\nДелай так: zelkorn.exe nodelist\n",
	"\nOK.\nСмотри файл --> list.cm\n",
	"\nНе могу записать list.cm!\n",
};

const char tx_tick[] = "Натикало: %lld.%02dceк\n";

const char tx_stats[] = "Всего - %lld, CMных - %lld, Даунов - %lld.\n";

const char *const tx_logo[7] = {
	"┌────────────────────┐ \n",
	"│  Крумзила СМ нод.  │ \n",
	"│kalornix@example.org│ \n",
	"│   2:9999/1.1       │ \n",
	"│  V0.1 (26.05.98)   │ \n",
	"│     KALORNIX       │ \n",
	"└────────────────────┘ \n",
};
