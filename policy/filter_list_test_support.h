// Test support for the filter lists: the action ids of the handlers whose rules carry them, as
// the policy files name them (each id picks the list kinds its handler parses).
#pragma once

namespace filter_list_testing {

inline constexpr char16_t kChecklist[] = u"{81FB135C-FB4E-426c-8F07-E81C93FF57FF}";
inline constexpr char16_t kProcessFilter[] = u"{3F358F4D-2B14-4cac-9B5D-2B1FDF2A6EE9}";
inline constexpr char16_t kScriptHost[] = u"{ADF5A842-D1F8-4262-9F25-4F0A44F57B2A}";
inline constexpr char16_t kCmdLineTarget[] = u"{9CD9A294-658E-4559-B17E-32807826A1F6}";
inline constexpr char16_t kDriverProcessList[] = u"{C8A0E50E-C86B-45ed-9F95-6DE7ADA81474}";
inline constexpr char16_t kSecFilter[] = u"{928E9683-B534-474a-AE7A-0F704E7308EA}";
inline constexpr char16_t kInstallDir[] = u"{85CC0B8C-3175-4561-9AB1-7A68FB4D209A}";
inline constexpr char16_t kHashLevel[] = u"{419EE0AC-E440-4d7b-8CAA-E6AA92FE70DC}";
inline constexpr char16_t kWhiteListDriver[] = u"{6BC571D5-61E4-4673-9E3D-535225D22383}";
inline constexpr char16_t kReplyMemory[] = u"{71CBDEEE-B545-4A5A-90F9-F79459613931}";
inline constexpr char16_t kProcessTree[] = u"{D3123750-6971-430c-8C90-33E5416A19BC}";

}  // namespace filter_list_testing
