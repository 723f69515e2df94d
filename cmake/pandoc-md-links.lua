-- Links between the Markdown pages of docs/ point at their HTML renderings instead:
-- "reference.md#x" becomes "reference.html#x". Links elsewhere ("../README.md") stay.
function Link(link)
  link.target = link.target:gsub("^([%w%-_]+)%.md(#?)", "%1.html%2")
  return link
end
