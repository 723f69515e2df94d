# The reference for host developers in the install kit: docs/*.md as they are, and an HTML
# rendering of each page by pandoc (when installed; scripts/install-deps.sh installs it),
# with links between the pages pointing at the HTML files.
file(GLOB quorvale_doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${quorvale_doc_pages} DESTINATION docs COMPONENT docs)

find_program(QUORVALE_PANDOC pandoc)
if(NOT QUORVALE_PANDOC)
  message(STATUS "pandoc not found: the kit's reference is Markdown only")
  return()
endif()

set(html_dir ${PROJECT_BINARY_DIR}/docs-html)
set(link_filter ${PROJECT_SOURCE_DIR}/cmake/pandoc-md-links.lua)
set(style ${PROJECT_SOURCE_DIR}/cmake/pandoc-style.html)
set(html_pages "")
foreach(page IN LISTS quorvale_doc_pages)
  get_filename_component(stem ${page} NAME_WE)
  file(STRINGS ${page} title LIMIT_COUNT 1 REGEX "^# ")
  string(REGEX REPLACE "^# " "" title "${title}")
  add_custom_command(OUTPUT ${html_dir}/${stem}.html
    COMMAND ${QUORVALE_PANDOC} --from gfm --to html5 --standalone
            --metadata "pagetitle=${title}" --lua-filter ${link_filter} --include-in-header ${style}
            --output ${html_dir}/${stem}.html ${page}
    DEPENDS ${page} ${link_filter} ${style}
    COMMENT "Rendering docs/${stem}.md as HTML" VERBATIM)
  list(APPEND html_pages ${html_dir}/${stem}.html)
endforeach()
add_custom_target(quorvale_docs_html ALL DEPENDS ${html_pages})
install(FILES ${html_pages} DESTINATION docs COMPONENT docs)
