# Written by `node scripts/build-inputs.mjs gyp` (and `npm run build`) from src/sources.json: edit that
# file, not this one. Only gyp reads this file.
{
  "target_defaults": {
    "cflags_cc!": ["-std=gnu++17", "-std=gnu++1y", "-std=c++17"],
    "cflags_cc": [
      "-std=c++20",
      "-O3",
      "-Wall",
      "-Wextra",
      "-fvisibility=hidden",
      "-fno-exceptions",
      "-fno-sized-deallocation"
    ],
    "defines": ["NAPI_VERSION=8"],
    "include_dirs": ["src"],
    "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/std:c++20", "/utf-8"], "ExceptionHandling": 0}},
    "xcode_settings": {
      "CLANG_CXX_LANGUAGE_STANDARD": "c++20",
      "GCC_SYMBOLS_PRIVATE_EXTERN": "YES",
      "GCC_ENABLE_CPP_EXCEPTIONS": "NO",
      "MACOSX_DEPLOYMENT_TARGET": "11.0"
    }
  },
  "targets": [
    {
      "target_name": "vshuffle_x86_shani",
      "type": "static_library",
      "sources": ["src/kernels/sha256/x86/sha256_shani.cpp"],
      "conditions": [
        [
          "target_arch=='x64'",
          {
            "cflags_cc": ["-msha", "-msse4.1", "-mssse3"],
            "xcode_settings": {"OTHER_CPLUSPLUSFLAGS": ["-std=c++20", "-msha", "-msse4.1", "-mssse3"]}
          }
        ]
      ]
    },
    {
      "target_name": "vshuffle_x86_shani_avx512vl",
      "type": "static_library",
      "sources": ["src/kernels/sha256/x86/sha256_shani_avx512vl.cpp"],
      "conditions": [
        [
          "target_arch=='x64'",
          {
            "cflags_cc": ["-msha", "-mavx512f", "-mavx512vl"],
            "xcode_settings": {"OTHER_CPLUSPLUSFLAGS": ["-std=c++20", "-msha", "-mavx512f", "-mavx512vl"]},
            "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/arch:AVX512"]}}
          }
        ]
      ]
    },
    {
      "target_name": "vshuffle_x86_avx2",
      "type": "static_library",
      "sources": ["src/kernels/sha256/x86/sha256_avx2.cpp", "src/kernels/swap_walk/x86/swap_walk_avx2.cpp"],
      "conditions": [
        [
          "target_arch=='x64'",
          {
            "cflags_cc": ["-mavx2"],
            "xcode_settings": {"OTHER_CPLUSPLUSFLAGS": ["-std=c++20", "-mavx2"]},
            "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/arch:AVX2"]}}
          }
        ]
      ]
    },
    {
      "target_name": "vshuffle_x86_avx512",
      "type": "static_library",
      "sources": ["src/kernels/sha256/x86/sha256_avx512.cpp", "src/kernels/swap_walk/x86/swap_walk_avx512.cpp"],
      "conditions": [
        [
          "target_arch=='x64'",
          {
            "cflags_cc": ["-mavx512f", "-mavx512bw", "-mavx512vl", "-mavx2"],
            "xcode_settings": {
              "OTHER_CPLUSPLUSFLAGS": ["-std=c++20", "-mavx512f", "-mavx512bw", "-mavx512vl", "-mavx2"]
            },
            "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/arch:AVX512"]}}
          }
        ]
      ]
    },
    {
      "target_name": "vshuffle_arm_sha2",
      "type": "static_library",
      "sources": ["src/kernels/sha256/arm64/sha256_sha2.cpp"],
      "conditions": [
        [
          "target_arch=='arm64' and OS!='win'",
          {
            "cflags_cc": ["-march=armv8-a+crypto"],
            "xcode_settings": {"OTHER_CPLUSPLUSFLAGS": ["-std=c++20", "-march=armv8-a+crypto"]}
          }
        ]
      ]
    },
    {
      "target_name": "vshuffle_arm_neon",
      "type": "static_library",
      "sources": ["src/kernels/swap_walk/arm64/swap_walk_neon.cpp"]
    },
    {
      "target_name": "validator_shuffle",
      "dependencies": [
        "vshuffle_x86_shani",
        "vshuffle_x86_shani_avx512vl",
        "vshuffle_x86_avx2",
        "vshuffle_x86_avx512",
        "vshuffle_arm_sha2",
        "vshuffle_arm_neon"
      ],
      "sources": [
        "src/binding/async_shuffle.cpp",
        "src/binding/convert.cpp",
        "src/binding/error.cpp",
        "src/binding/host_pool.cpp",
        "src/binding/list_arguments.cpp",
        "src/binding/module.cpp",
        "src/binding/selection_functions.cpp",
        "src/binding/shuffle_functions.cpp",
        "src/binding/shuffled_index_class.cpp",
        "src/binding/termination.cpp",
        "src/binding/win32_delay_load.cpp",
        "src/core/arguments.cpp",
        "src/core/number_text.cpp",
        "src/core/owned_buffer.cpp",
        "src/core/result.cpp",
        "src/core/selection.cpp",
        "src/core/shared_rounds.cpp",
        "src/core/shuffle_hash.cpp",
        "src/core/shuffle_list.cpp",
        "src/core/shuffled_index.cpp",
        "src/core/thread_rule.cpp",
        "src/platform/clock.cpp",
        "src/platform/cxx_allocation.cpp",
        "src/platform/pages.cpp",
        "src/platform/thread_setting.cpp",
        "src/platform/threads.cpp",
        "src/platform/usable_cpus.cpp",
        "src/kernels/cpu_features.cpp",
        "src/platform/fatal.cpp",
        "src/kernels/sha256/sha256_portable.cpp",
        "src/kernels/sha256/sha256_registry.cpp",
        "src/kernels/swap_walk/swap_walk_registry.cpp",
        "src/kernels/swap_walk/swap_walk_scalar.cpp"
      ],
      "conditions": [
        [
          "OS=='linux' or OS=='freebsd'",
          {
            "ldflags": [
              "-Wl,--version-script=<(module_root_dir)/src/binding/exports.map",
              "-Wl,--exclude-libs,ALL"
            ]
          }
        ],
        [
          "OS=='mac'",
          {
            "xcode_settings": {
              "OTHER_LDFLAGS": ["-exported_symbols_list", "<(module_root_dir)/src/binding/exports.txt"]
            }
          }
        ]
      ]
    }
  ]
}
