/*
 * Holds the constant tables that describe the VYR classes and methods, and the searches over them.
 * A name is turned into an id by an exact text search, an id is followed to its ancestors through
 * the parent table, and a module class id is turned directly into an index for its display name
 * and register labels. Plain lookups report a miss by null or false, while the two functions that
 * produce display texts throw a ZRXmsg. The tables are fixed at compile time and no function keeps
 * state, so calls may come in any order.
 */
#include "vyr/tree/classtables.h"

#include <cstring>

#include "tools/zrxmsg.h"

namespace {

// An id may have two names, as 1, 20, 21, 26, 32, 500, 517 and 537 do. A search by name accepts
// both, but a search by id stops at the first row, so the order of such a pair decides which name
// is given out: 500 yields "VYR_Module", not "DUQ_Module". Ids have gaps, so a row's position says
// nothing about its id.
constexpr NameIdRow kClassNames[] = {
    {1, "VYR"},
    {1, "DUQ"},
    {20, "VYR_Register"},
    {20, "DUQ_Register"},
    {21, "Boolean_Register"},
    {21, "BooleanVariable_Register"},
    {22, "Enumerated_Register"},
    {23, "Numeric_Register"},
    {24, "NumericBounded_Register"},
    {25, "NumericVariable_Register"},
    {26, "Pulse_Register"},
    {26, "Delta_Register"},
    {27, "Array_Register"},
    {28, "BooleanArray_Register"},
    {29, "NumericArray_Register"},
    {30, "Log_Register"},
    {31, "EventLog_Register"},
    {32, "Waveform_Register"},
    {32, "WaveformFormatter_Register"},
    {33, "Event_Register"},
    {34, "Time_Register"},
    {38, "Table_Register"},
    {39, "Schema_Register"},
    {40, "LogView_Register"},
    {41, "EventView_Register"},
    {42, "LabelTable_Register"},
    {43, "LogSchema_Register"},
    {44, "EventSchema_Register"},
    {45, "Database_Register"},
    {46, "Calendar_Register"},
    {47, "String_Register"},
    {48, "Formula_Register"},
    {49, "Address_Register"},
    {500, "VYR_Module"},
    {500, "DUQ_Module"},
    {501, "PowerMeter_Module"},
    {502, "AnalogInput_Module"},
    {503, "AnalogOutput_Module"},
    {504, "DigitalInput_Module"},
    {505, "DigitalOutput_Module"},
    {506, "Pulser_Module"},
    {508, "SlidingWindowDemand_Module"},
    {509, "ThermalDemand_Module"},
    {510, "Integrator_Module"},
    {511, "Minimum_Module"},
    {512, "Maximum_Module"},
    {513, "Setpoint_Module"},
    {514, "FFT_Module"},
    {515, "HarmonicsAnalyser_Module"},
    {516, "Recorder_Module"},
    {517, "WaveformComb_Module"},
    {517, "WaveformFormatter_Module"},
    {518, "PeriodicTimer_Module"},
    {519, "OneShotTimer_Module"},
    {520, "Counter_Module"},
    {521, "AndOr_Module"},
    {522, "EventLogController_Module"},
    {523, "DataAcquisition_Module"},
    {524, "Communications_Module"},
    {525, "Diagnostics_Module"},
    {526, "RealTimeClock_Module"},
    {527, "Factory_Module"},
    {528, "LogSchema_Module"},
    {529, "EventSchema_Module"},
    {530, "ExternalControl_Module"},
    {531, "SymmetricalComponents_Module"},
    {532, "Label_Module"},
    {533, "LogView_Module"},
    {534, "EventView_Module"},
    {535, "SystemLogController_Module"},
    {536, "WaveformRecorder_Module"},
    {537, "DataRecorder_Module"},
    {537, "SnapshotRecorder_Module"},
    {538, "LogAcquisition_Module"},
    {539, "Scheduler_Module"},
    {540, "SagSwell_Module"},
    {541, "Arithmetic_Module"},
    {542, "PulseMerge_Module"},
    {543, "Spawning_Module"},
    {544, "ExternalPulse_Module"},
    {545, "ExternalBoolean_Module"},
    {546, "ExternalNumeric_Module"},
    {547, "DDE_Input_Module"},
    {548, "Modbus_Master_Input_Module"},
    {549, "Modbus_Master_Output_Module"},
    {550, "Lonworks_Import_Module"},
    {551, "Lonworks_Export_Module"},
    {552, "High_Impedance_Fault_Module"},
    {553, "Modbus_Slave_Read_Module"},
    {554, "DataMonitor_Module"},
    {555, "DistributedNumeric_Module"},
    {556, "DistributedBoolean_Module"},
    {557, "DistributedPulse_Module"},
    {558, "Alert_Module"},
    {559, "Convert_Module"},
    {560, "LogMonitor_Module"},
    {561, "DNP_Slave_Export_Module"},
    {562, "DNP_Slave_Import_Module"},
    {563, "DNP_Slave_Options_Module"},
    {564, "Relative_Setpoint_Module"},
    {565, "Transient_Module"},
    {566, "Power_Harmonics_Module"},
    {567, "Feedback_Module"},
    {568, "Profibus_Slave_Export_Module"},
    {569, "Display_Module"},
    {570, "Display_Options_Module"},
    {571, "Scroll_Module"},
    {572, "Store_Module"},
    {573, "Time_Of_Use_Module"},
    {574, "Calibration_Pulser_Module"},
    {575, "Flicker_Module"},
    {576, "EN50160_Module"},
    {577, "Bin_Module"},
    {578, "Harmonics_Evaluation_Module"},
    {579, "Mains_Signaling_Evaluation_Module"},
    {580, "Disturbance_Analyzer_Module"},
    {581, "Harmonics_Measurement_Module"},
    {582, "Voltage_Selection_Module"},
    {583, "Signal_Limit_Evaluation_Module"},
    {584, "Log_Export_Module"},
    {585, "Security_Module"},
    {586, "Security_Options_Module"},
    {587, "Web_Page_Module"},
    {588, "XML_Import_Module"},
    {589, "Difference_Summation_Module"},
    {590, "ITC_Module"},
    {591, "Query_Module"},
    {592, "Averaging_Module"},
    {593, "Modbus_Master_Map_Module"},
    {594, "Modbus_Master_Device_Module"},
    {595, "Modbus_Master_Options_Module"},
    {596, "Universal_Module"},
    {597, "PowerQualityAggregator_Module"},
    {598, "DistDirectionDetection_Module"},
    {599, "SnmpMapping_Module"},
    {600, "TrendingForecasting_Module"},
    {601, "MmxuMap_Module"},
    {602, "MmtrMap_Module"},
    {603, "MstaMap_Module"},
    {604, "MsqiMap_Module"},
    {605, "GgioCustomAnalogMap_Module"},
    {606, "GgioCustomDigitalMap_Module"},
    {607, "GgioOnboardMap_Module"},
    {608, "GgioExpansionMap_Module"},
    {609, "MhaiMap_Module"},
    {610, "Comtrade_Module"},
    {2000, "Manager_Module"},
};

// Method ids are a number space of their own: 20 is Register_read_time here but VYR_Register in
// kClassNames, so an id means something only together with its table. The rows are not in id order
// either (80 stands between 1004 and 1020), which rules out a binary search by id.
constexpr NameIdRow kMethodNames[] = {
    {1, "VYR_read_class"},
    {2, "VYR_read_name"},
    {3, "VYR_read_label"},
    {128, "VYR_write_label"},
    {129, "VYR_read_security_level"},
    {130, "VYR_read_all_security_levels"},
    {131, "VYR_read_parent_handle"},
    {132, "VYR_read_owners"},
    {133, "VYR_isa"},
    {134, "VYR_check_sanity"},
    {20, "Register_read_time"},
    {300, "Register_write_time"},
    {21, "Register_read_value"},
    {22, "Register_write_value"},
    {23, "Register_read_staletime"},
    {28, "BVReg_read_on_name"},
    {30, "BVReg_read_on_label"},
    {500, "BVReg_write_on_label"},
    {29, "BVReg_read_off_name"},
    {31, "BVReg_read_off_label"},
    {501, "BVReg_write_off_label"},
    {32, "BVReg_current_state_label"},
    {520, "ENReg_read_enumerations"},
    {540, "NBReg_read_bounds"},
    {541, "NBReg_write_bounds"},
    {35, "ArrayReg_read_depth"},
    {36, "ArrayReg_write_depth"},
    {37, "ArrayReg_read_rollover"},
    {40, "LogReg_read_position"},
    {41, "LogReg_write_position"},
    {45, "EventLogReg_read_alarms"},
    {46, "EventLogReg_write_alarms"},
    {560, "EventLogReg_read_alarm_count_rollover"},
    {583, "LogView_read_updates"},
    {584, "EventView_acknowledge"},
    {585, "DBReg_columns"},
    {586, "DBReg_connect"},
    {587, "DBReg_disconnect"},
    {588, "DBReg_fetch"},
    {589, "DBReg_free"},
    {590, "DBReg_invoke"},
    {591, "DBReg_results"},
    {592, "DBReg_tables"},
    {593, "DBReg_query"},
    {594, "DBReg_transact"},
    {595, "DBReg_fetch_updates"},
    {601, "CalReg_read_calendar_value"},
    {602, "CalReg_write_calendar_value"},
    {603, "CalReg_read_profile_value"},
    {604, "CalReg_write_profile_value"},
    {605, "CalReg_read_profile_labels"},
    {606, "CalReg_write_profile_labels"},
    {607, "CalReg_read_profile_names"},
    {608, "CalReg_read_activity_depth"},
    {621, "FormReg_read_formula_value"},
    {622, "FormReg_write_formula_value"},
    {623, "FormReg_read_reset_powerup_value"},
    {624, "FormReg_write_reset_powerup_value"},
    {627, "ADReg_read_allowed_classes"},
    {1000, "Module_read_input_handles"},
    {1001, "Module_write_input_handles"},
    {1002, "Module_read_input_classes"},
    {1007, "Module_read_input_names"},
    {1003, "Module_read_output_handles"},
    {1004, "Module_read_setup_handles"},
    {80, "Module_read_setup_counter"},
    {1020, "Module_write_setup_counter"},
    {81, "Module_read_update_counter"},
    {1021, "Module_write_update_counter"},
    {1005, "Module_read_update_period"},
    {1022, "Module_write_update_period"},
    {1006, "Module_read_module_security"},
    {1030, "Module_read_state"},
    {1031, "Module_write_state"},
    {1032, "RecorderModule_write_rearm"},
    {100, "Manager_read_aggregate_setup_counter"},
    {1503, "Manager_write_aggregate_setup_counter"},
    {101, "Manager_read_aggregate_update_counter"},
    {1504, "Manager_write_aggregate_update_counter"},
    {1505, "Manager_read_collective_state"},
    {1500, "Manager_create_module"},
    {1501, "Manager_destroy_module"},
    {1502, "Manager_read_managed_class"},
    {1505, "Manager_read_collective_state"},
    {1506, "Manager_read_capacity"},
};

// Each row is a class id followed by the id of its direct parent; IsA climbs these links one at a
// time. The chain ends at class 1, whose parent 0 has no row. A parent may have a higher id than
// its child and come later in the table, as with 22, which leads to 47, then 20, then 1, so code
// must not expect parents first. A module class without a row here would not be recognised as a
// kind of 500.
constexpr ClassParentRow kHierarchy[] = {
    {1, 0},     {20, 1},    {21, 20},    {22, 47},   {23, 20},   {24, 23},   {25, 23},   {26, 20},
    {27, 20},   {28, 27},   {29, 27},    {30, 27},   {31, 30},   {32, 20},   {33, 20},   {34, 20},
    {38, 20},   {39, 38},   {40, 20},    {41, 40},   {42, 38},   {43, 39},   {44, 43},   {45, 20},
    {46, 20},   {47, 20},   {48, 20},    {49, 20},   {500, 1},   {501, 500}, {502, 500}, {503, 500},
    {504, 500}, {505, 500}, {506, 500},  {508, 500}, {509, 500}, {510, 500}, {511, 500}, {512, 500},
    {513, 500}, {514, 500}, {515, 500},  {516, 500}, {517, 500}, {518, 500}, {519, 500}, {520, 500},
    {521, 500}, {522, 500}, {523, 500},  {524, 500}, {525, 500}, {526, 500}, {527, 500}, {528, 500},
    {529, 528}, {530, 500}, {531, 500},  {532, 500}, {533, 500}, {534, 533}, {535, 522}, {536, 516},
    {537, 516}, {538, 500}, {539, 500},  {540, 500}, {541, 500}, {542, 500}, {543, 500}, {544, 500},
    {545, 500}, {546, 500}, {547, 500},  {548, 500}, {549, 500}, {550, 500}, {551, 500}, {552, 500},
    {553, 500}, {554, 500}, {555, 500},  {556, 500}, {557, 500}, {558, 500}, {559, 500}, {560, 500},
    {561, 500}, {562, 500}, {563, 500},  {564, 500}, {565, 500}, {566, 500}, {567, 500}, {568, 500},
    {569, 500}, {570, 500}, {571, 500},  {572, 500}, {573, 500}, {574, 500}, {575, 500}, {576, 500},
    {577, 500}, {578, 500}, {579, 500},  {580, 500}, {581, 500}, {582, 500}, {583, 500}, {584, 500},
    {585, 500}, {586, 500}, {587, 500},  {588, 500}, {589, 500}, {590, 500}, {591, 500}, {592, 500},
    {593, 500}, {594, 500}, {595, 500},  {596, 500}, {597, 500}, {598, 500}, {599, 500}, {600, 500},
    {601, 500}, {602, 500}, {603, 500},  {604, 500}, {605, 500}, {606, 500}, {607, 500}, {608, 500},
    {609, 500}, {610, 500}, {2000, 500},
};

// A label's position in its array is the index that GetModuleRegisterLabel takes, so the order
// matters as much as the texts: index 3 of class 511 is "Minimum", and index 3 of class 512 is
// "Maximum". Inserting a label in the middle would rename the ones after it.
constexpr const char* k511Labels[] = {"Source", "Enable", "Reset", "Minimum", "Trigger", "Event"};
constexpr const char* k512Labels[] = {"Source", "Enable", "Reset", "Maximum", "Trigger", "Event"};
constexpr const char* k518Labels[] = {"Enable", "Sync", "Period", "Sync Mode", "Trigger", "Event"};
constexpr const char* k525Labels[] = {
    "Client Period",     "Client Load",       "Client Update", "Client Timeout",
    "Client CommError",  "Server Period",     "Server Load",   "Server Update",
    "Module Period",     "Module Load",       "Module Update", "Saver Period",
    "Saver Load",        "Saver Update",      "Event",         "Diagnostic Schema",
    "Insert Efficiency", "Insert Cache Size", "Security State"};
constexpr const char* k537Labels[] = {"Source",          "Enable",     "Record",
                                      "Rearm",           "Reset",      "Depth",
                                      "RecordMode",      "EvLog Mode", "Insert Outage Records",
                                      "Data Log",        "Log State",  "Records Left",
                                      "Record Complete", "Event"};
constexpr const char* k544Labels[] = {"EvPriority", "Trigger", "Event"};
constexpr const char* k545Labels[] = {"EvPriority", "Switch", "Event"};
constexpr const char* k546Labels[] = {"EvPriority", "Number", "Event"};
constexpr const char* k567Labels[] = {"Source", "Enable", "Pulse Out", "Event"};
constexpr const char* k585Labels[] = {"Read Access",
                                      "Peak Demand Reset Access",
                                      "Time Sync Access",
                                      "Full Meter Config Access",
                                      "Test Mode Access",
                                      "Security Config Access",
                                      "Event"};
constexpr const char* k586Labels[] = {
    "Enable Advanced Security", "Allow Broadcast Timesyncs", "Modbus Map Access",
    "Web Access Read Security", "Factory Read Access",       "Factory Peak Demand Reset",
    "Factory Time Sync Access", "Factory Full Meter Config", "Factory Test Mode Access",
    "Factory Security Config",  "Password Failed Count",     "Event"};
constexpr const char* k592Labels[] = {"Source",    "Enable", "Reset", "Operate Now",
                                      "Calc Mode", "Value",  "Event"};

// The row for a class is found by position, as its id minus kFirstModuleClassId, so the rows must
// stay in id order without gaps: 525 is row 24, because 501 is row 0. That is why 507 has a row
// although kClassNames and kHierarchy have none for it; leaving it out would shift each later
// class by one. The last value is the label count, which can be above zero while the label pointer
// is null, as for 501 with 84.
constexpr ModuleClassRow kModuleClasses[] = {
    {"PM", "Power Meter", nullptr, 84},                  // 501
    {"AI", "Analog In", nullptr, 5},                     // 502
    {"AO", "Analog Out", nullptr, 6},                    // 503
    {"DI", "Digital In", nullptr, 9},                    // 504
    {"DO", "Digital Out", nullptr, 11},                  // 505
    {"PU", "Pulser", nullptr, 6},                        // 506
    {"", "", nullptr, 0},                                // 507
    {"SD", "SWinDemand", nullptr, 13},                   // 508
    {"TD", "ThrmDemand", nullptr, 7},                    // 509
    {"IN", "Integrator", nullptr, 15},                   // 510
    {"MN", "Minimum", k511Labels, 6},                    // 511
    {"MX", "Maximum", k512Labels, 6},                    // 512
    {"SP", "Setpoint", nullptr, 21},                     // 513
    {"FFT", "FFT", nullptr, 4},                          // 514
    {"HA", "Harmonics", nullptr, 14},                    // 515
    {"", "", nullptr, 0},                                // 516
    {"", "", nullptr, 0},                                // 517
    {"PT", "Periodic Tmr", k518Labels, 6},               // 518
    {"OS", "OneShot Tmr", nullptr, 6},                   // 519
    {"CN", "Counter", nullptr, 10},                      // 520
    {"AN", "AND/OR", nullptr, 6},                        // 521
    {"EL", "EventLogCtl", nullptr, 5},                   // 522
    {"DA", "Data Acqn", nullptr, 13},                    // 523
    {"CM", "Comm", nullptr, 40},                         // 524
    {"DIA", "Diagnostics", k525Labels, 19},              // 525
    {"CL", "Clock", nullptr, 27},                        // 526
    {"FAC", "Factory", nullptr, 201},                    // 527
    {"", "", nullptr, 0},                                // 528
    {"", "", nullptr, 0},                                // 529
    {"", "", nullptr, 0},                                // 530
    {"SYM", "Symm Comp", nullptr, 17},                   // 531
    {"", "", nullptr, 0},                                // 532
    {"", "", nullptr, 0},                                // 533
    {"", "", nullptr, 0},                                // 534
    {"SLC", "System Log Ctrl", nullptr, 5},              // 535
    {"WR", "Wform Rec", nullptr, 13},                    // 536
    {"RE", "Data Rec", k537Labels, 14},                  // 537
    {"LAM", "Log Acquisition", nullptr, 5},              // 538
    {"SCH", "Scheduler", nullptr, 7},                    // 539
    {"SS", "Sag/Swell", nullptr, 49},                    // 540
    {"ART", "Arithmetic", nullptr, 7},                   // 541
    {"PG", "Pulse Merge", nullptr, 5},                   // 542
    {"LA", "Launching", nullptr, 6},                     // 543
    {"EP", "Ext Pulse", k544Labels, 3},                  // 544
    {"EB", "Ext Bool", k545Labels, 3},                   // 545
    {"EN", "Ext Num", k546Labels, 3},                    // 546
    {"DD", "DDE Input", nullptr, 6},                     // 547
    {"MI", "Modbus Import", nullptr, 22},                // 548
    {"ME", "Modbus Export", nullptr, 23},                // 549
    {"LI", "LON Import", nullptr, 4},                    // 550
    {"LE", "LON Export", nullptr, 6},                    // 551
    {"HF", "HIFI", nullptr, 0},                          // 552
    {"MSR", "Modbus Slave", nullptr, 12},                // 553
    {"DM", "Data Monitor", nullptr, 8},                  // 554
    {"DN", "Dist Num", nullptr, 12},                     // 555
    {"DB", "Dist Bool", nullptr, 11},                    // 556
    {"DP", "Dist Pulse", nullptr, 9},                    // 557
    {"ALR", "Alert", nullptr, 23},                       // 558
    {"CNV", "Convert", nullptr, 8},                      // 559
    {"LM", "Log Monitor", nullptr, 22},                  // 560
    {"DSE", "DNP Slave Export", nullptr, 16},            // 561
    {"DSI", "DNP Slave Import", nullptr, 7},             // 562
    {"DSO", "DNP Slave Options", nullptr, 37},           // 563
    {"RSP", "Relative Setpoint", nullptr, 16},           // 564
    {"TR", "Transient", nullptr, 25},                    // 565
    {"PWH", "Power Harmonics", nullptr, 31},             // 566
    {"FBK", "Feedback", k567Labels, 4},                  // 567
    {"PSE", "Profibus", nullptr, 13},                    // 568
    {"DIS", "Display", nullptr, 35},                     // 569
    {"DOP", "Display Options", nullptr, 23},             // 570
    {"SCL", "Scroll", nullptr, 11},                      // 571
    {"STO", "Store", nullptr, 7},                        // 572
    {"TOU", "Time Of Use", nullptr, 58},                 // 573
    {"CAP", "Calibration Pulser", nullptr, 11},          // 574
    {"FLK", "Flicker", nullptr, 24},                     // 575
    {"", "", nullptr, 0},                                // 576
    {"BIN", "Bin", nullptr, 12},                         // 577
    {"HEV", "Harmonics Evaluation", nullptr, 16},        // 578
    {"MSE", "Mains Signaling Evaluation", nullptr, 15},  // 579
    {"DAN", "Disturbance Analyzer", nullptr, 23},        // 580
    {"HME", "Harmonics Measurement", nullptr, 115},      // 581
    {"VSL", "Voltage Selection", nullptr, 15},           // 582
    {"SLE", "Signal Limit Evaluation", nullptr, 16},     // 583
    {"LOX", "Log Export", nullptr, 15},                  // 584
    {"SEC", "Security User", k585Labels, 7},             // 585
    {"SOP", "Security Options", k586Labels, 12},         // 586
    {"WEP", "Web Page", nullptr, 9},                     // 587
    {"XIM", "XML Import", nullptr, 10},                  // 588
    {"SUM", "Difference Summation", nullptr, 11},        // 589
    {"ITC", "Instr Xformer Correction", nullptr, 9},     // 590
    {"QM", "Query", nullptr, 2},                         // 591
    {"AVG", "Averaging", k592Labels, 7},                 // 592
    {"MMM", "Modbus Master Map", nullptr, 3},            // 593
    {"MD", "Modbus Master Device", nullptr, 16},         // 594
    {"MMO", "Modbus Master Options", nullptr, 8},        // 595
    {"UV", "Universal", nullptr, 0},                     // 596
    {"PQA", "Power Quality Aggregator", nullptr, 51},    // 597
    {"DDD", "Dist Direction Detection", nullptr, 19},    // 598
    {"SMM", "SNMP Mapping", nullptr, 11},                // 599
    {"TRF", "Trending and Forecasting", nullptr, 3},     // 600
    {"MXU", "IEC 61850 MMXU", nullptr, 88},              // 601
    {"MTR", "IEC 61850 MMTR", nullptr, 15},              // 602
    {"MST", "IEC 61850 MSTA", nullptr, 28},              // 603
    {"MSQ", "IEC 61850 MSQI", nullptr, 37},              // 604
    {"GCA", "IEC 61850 GGIO Cust AI", nullptr, 49},      // 605
    {"GCD", "IEC 61850 GGIO Cust DI", nullptr, 33},      // 606
    {"GIO", "IEC 61850 GGIO Onb", nullptr, 38},          // 607
    {"GIE", "IEC 61850 GGIO Exp", nullptr, 41},          // 608
    {"MHA", "IEC 61850 MHAI", nullptr, 111},             // 609
    {"CMT", "COMTRADE", nullptr, 13},                    // 610
};

// Takes the array by reference, so its size is deduced at compile time and passing a mere pointer
// does not compile. This keeps the row counts right when rows are added or removed.
template <typename T, uint32_t N>
constexpr uint32_t CountOf(const T (&)[N]) {
  return N;
}

// The label texts we carry must agree with the meter's counts.
static_assert(CountOf(k511Labels) == kModuleClasses[511 - kFirstModuleClassId].labelCount);
// These checks compare numbers only: a missing or extra label stops the build, but two labels in
// the wrong order do not. GetModuleRegisterLabel relies on the match, since it tests an index
// against labelCount and not against the array itself. A new label array needs a check of its own
// here.
static_assert(CountOf(k512Labels) == kModuleClasses[512 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k518Labels) == kModuleClasses[518 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k525Labels) == kModuleClasses[525 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k537Labels) == kModuleClasses[537 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k544Labels) == kModuleClasses[544 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k545Labels) == kModuleClasses[545 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k546Labels) == kModuleClasses[546 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k567Labels) == kModuleClasses[567 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k585Labels) == kModuleClasses[585 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k586Labels) == kModuleClasses[586 - kFirstModuleClassId].labelCount);
static_assert(CountOf(k592Labels) == kModuleClasses[592 - kFirstModuleClassId].labelCount);
// Ensures that each id from the first to the last module class has a row, so the subtraction used
// as an index stays inside the array. It cannot notice swapped rows. A new class at the end needs
// a row here and a higher kLastModuleClassId, and also rows in kClassNames and kHierarchy, which
// no check enforces.
static_assert(CountOf(kModuleClasses) == kLastModuleClassId - kFirstModuleClassId + 1);

// Display names and labels went through 40-character buffers; longer texts were refused.
constexpr size_t kNameBufferSize = 40;
// Far above what the table needs: the longest chain, 44, 43, 39, 38, 20, 1, is done in six passes.
constexpr uint32_t kMaxIsASteps = 556;

// The one failure exit of the two display-text functions, so callers see the same message for an
// unknown class, an absent label and an overlong text. As it never returns, the code after a call
// to it may rely on the tested condition.
[[noreturn]] void CannotName() {
  throw ZRXmsg("Could not determine name of VYR object");
}

// Folds only a to z and leaves other bytes, accented letters included, as they are, whatever the
// locale. The unsigned result makes bytes from 0x80 up compare greater than ASCII characters, even
// where char is signed.
unsigned char Upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

}  // namespace

// The table has no end marker, so a caller must take the number of rows from ClassNameRowCount.
// The same pairing holds for the three tables below. The pointers stay valid for the whole run and
// must not be freed.
const NameIdRow* ClassNameTable() {
  return kClassNames;
}
uint32_t ClassNameRowCount() {
  return CountOf(kClassNames);
}
const NameIdRow* MethodNameTable() {
  return kMethodNames;
}
uint32_t MethodNameRowCount() {
  return CountOf(kMethodNames);
}
const ClassParentRow* ClassHierarchyTable() {
  return kHierarchy;
}
uint32_t ClassHierarchyRowCount() {
  return CountOf(kHierarchy);
}
const ModuleClassRow* ModuleClassTable() {
  return kModuleClasses;
}
uint32_t ModuleClassRowCount() {
  return CountOf(kModuleClasses);
}

// Searches from the top with an exact, case-sensitive comparison and returns the first matching
// row, a pointer into the caller's table. The id is written only on a match, so after a null
// result it still holds what the caller put there. "DUQ_Register" gives 20, while "duq_register"
// gives null.
const NameIdRow* FindIdByName(const char* name, const NameIdRow* table, uint32_t rowCount,
                              uint32_t& id) {
  if (name == nullptr || table == nullptr) return nullptr;
  for (uint32_t i = 0; i < rowCount; ++i) {
    // Rows without a name are skipped, because strcmp must not be given a null pointer.
    if (table[i].name != nullptr && std::strcmp(table[i].name, name) == 0) {
      id = table[i].id;
      return &table[i];
    }
  }
  return nullptr;
}

// Returns the first row with the id, so for two names of one id the earlier row wins: in
// kClassNames, 537 gives "DataRecorder_Module". The row's name is not looked at and may be null in
// a caller's table; CopyClassName copes with both a null row and a null name.
const NameIdRow* FindRowById(uint32_t id, const NameIdRow* table, uint32_t rowCount) {
  if (table == nullptr) return nullptr;
  for (uint32_t i = 0; i < rowCount; ++i) {
    if (table[i].id == id) return &table[i];
  }
  return nullptr;
}

// Accepts either name of a class that has two: "VYR" and "DUQ" both give 1. On false, id is left
// unchanged.
bool ClassIdFromName(const char* name, uint32_t& id) {
  return FindIdByName(name, kClassNames, ClassNameRowCount(), id) != nullptr;
}

// The resulting id belongs to the method table and must not be passed to IsA:
// "Register_read_value" gives 21, which is a register class there.
bool MethodIdFromName(const char* name, uint32_t& id) {
  return FindIdByName(name, kMethodNames, MethodNameRowCount(), id) != nullptr;
}

// Accepts the result of FindRowById without a test in between, since a missing row or name gives
// the empty string. The old content of out is replaced in that case too, so no earlier name is
// left behind.
void CopyClassName(ZRString& out, const NameIdRow* row) {
  out = (row != nullptr && row->name != nullptr) ? row->name : "";
}

// Orders two names by their upper-case bytes and returns -1, 0 or 1, with null treated as an empty
// string. Folding to upper case puts '_' after the letters, as 0x5F is above 'Z' at 0x5A; folding
// to lower case would reverse this and change the order of names that differ at an underscore.
int CompareNamesNoCase(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    unsigned char ua = Upper(*a);
    unsigned char ub = Upper(*b);
    // The difference is tested before the end, so a name that is a prefix of the other is less:
    // "DUQ" against "duq_module" compares 0 with '_' at the fourth byte and gives -1. Once the
    // bytes are equal, a zero in one means that both names have ended.
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
}

// Walks from classId up through its parents until it meets baseId. IsA(536, 500) goes 536, 516,
// 500 and is true on the third pass. A class counts as its own base, and since that comparison
// comes before the table search, two equal ids give true even when the id has no row.
bool IsA(uint32_t classId, uint32_t baseId) {
  // The step limit keeps a cycle in the table from looping for ever.
  for (uint32_t step = 0; step < kMaxIsASteps; ++step) {
    if (classId == baseId) return true;
    // Class 1 is the root, so the walk ends here instead of going on to its parent 0. The test
    // must follow the comparison with baseId, or IsA(20, 1) would be false.
    if (classId == 1) return false;
    const ClassParentRow* row = nullptr;
    // The ids have gaps, so the row has to be searched for at each step and cannot be indexed.
    for (const ClassParentRow& r : kHierarchy) {
      if (r.id == classId) {
        row = &r;
        break;
      }
    }
    // An id without a row, such as 507, has no known ancestors; this is an ordinary false and not
    // an error.
    if (row == nullptr) return false;
    classId = row->parent;
  }
  return false;
}

// Builds the type name of the class followed by " Modules". It throws for an id outside the module
// range, for a row with an empty type name and for a result that is too long, so a caller that may
// hold a register class id must be ready for the exception.
ZRString GetModuleClassDisplayName(uint32_t classId) {
  // The manager's name is a fixed text without the " Modules" ending. The test has to precede the
  // range check, which would throw for an id outside the table.
  if (classId == kManagerClassId) return ZRString("Feature Manager");
  // Guards the unsigned subtraction below: an id under the first one, such as 49, would wrap round
  // to a huge index.
  if (classId < kFirstModuleClassId || classId > kLastModuleClassId) CannotName();
  const ModuleClassRow& row = kModuleClasses[classId - kFirstModuleClassId];
  if (row.typeName[0] == '\0') CannotName();
  ZRString name(row.typeName);
  name.Append(" Modules");
  // The limit counts the terminating NUL, so 39 characters are the most that pass. With 8 taken by
  // " Modules", a type name may have up to 31.
  if (name.Length() >= kNameBufferSize) CannotName();
  return name;
}

// Finds the class row by index and then the label by position: label 3 of class 511 is taken from
// row 10 and gives "Minimum". It works only for classes whose label texts are carried here; the
// manager has no special case, unlike in GetModuleClassDisplayName.
ZRString GetModuleRegisterLabel(uint32_t labelIndex, uint32_t classId) {
  if (classId < kFirstModuleClassId || classId > kLastModuleClassId) CannotName();
  const ModuleClassRow& row = kModuleClasses[classId - kFirstModuleClassId];
  // Both tests are needed, since a row can have a label count but no texts: class 501 counts 84
  // labels with a null pointer, so even index 0 throws. For class 511, with six labels, 5 is the
  // last valid index.
  if (row.labels == nullptr || labelIndex >= row.labelCount) CannotName();
  const char* label = row.labels[labelIndex];
  // The label is measured before a string is made from it, under the same 39-character limit as
  // display names.
  if (std::strlen(label) >= kNameBufferSize) CannotName();
  return ZRString(label);
}
