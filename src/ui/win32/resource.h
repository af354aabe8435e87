// Resource and control ids of the dialogs; read by the resource compiler too.
#pragma once

#define IDD_ABOUT 101
#define IDD_CONFIGURE 102
#define IDB_PICTURE 103
#define IDD_ADVANCED 108
#define IDB_CHART_LABELS 110

#define IDC_HOME_PAGE 1000
#define IDC_EMAIL 1001
#define IDC_ALWAYS_RGB 1004
#define IDC_INTERLACED 1023
#define IDC_ADVANCED 1028
#define IDC_THRESHOLD 1029
#define IDC_INTENSITY 1030
#define IDC_FULL_SEARCH 1036
#define IDC_SMSAD 1037
#define IDC_PP_FRAME 1038
#define IDC_MOTION 1039
#define IDC_MODEL 1040
#define IDC_PFRAMES 1041
#define IDC_FORCE_KEY_FRAMES 1042
#define IDC_KEY_INTERVAL 1043
#define IDC_QUALITY 1044
#define IDC_MODE 1045
