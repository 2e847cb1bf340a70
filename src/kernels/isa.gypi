# Included by each instruction-set target of binding.gyp: its files get the flags in its own
# `isa_cflags` (and, on MSVC, the /arch level `isa_msvc`) when building for `isa_arch`, and no other
# file gets them. src/CMakeLists.txt reads the same variables from binding.gyp.
{
  "conditions": [
    ["target_arch==isa_arch and (OS!='win' or isa_arch!='arm64')", {
      "cflags_cc": ["<@(isa_cflags)"],
      "xcode_settings": {"OTHER_CPLUSPLUSFLAGS": ["-std=c++20", "<@(isa_cflags)"]},
      "conditions": [
        ["isa_msvc!=''", {"msvs_settings": {"VCCLCompilerTool": {"EnableEnhancedInstructionSet": "<(isa_msvc)"}}}]
      ]
    }]
  ]
}
